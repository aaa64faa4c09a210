// Prints how Node's WHATWG `URL` reads every address of url_cases.json, as JSON.
// Usage: node url_golden.js url_cases.json > url_golden.json
const fs = require('fs');
const cases = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const rows = cases.map((input) => {
  let u;
  try {
    u = new URL(input);
  } catch (e) {
    return { input, ok: false };
  }
  const allowed = u.protocol === 'https:' ||
    (u.protocol === 'http:' && ['localhost', '127.0.0.1', '[::1]'].includes(u.hostname));
  return { input, ok: true, protocol: u.protocol, hostname: u.hostname, href: u.href, allowed };
});
process.stdout.write(JSON.stringify(rows, null, 1) + '\n');
