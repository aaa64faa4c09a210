// The test build's interface and the product's come from the same sources: only the test
// build's carries its handles and the loopback addresses; the product's carries neither.

import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";

function filesWith(dir, needle) {
  const found = [];
  for (const entry of fs.readdirSync(dir, { recursive: true, withFileTypes: true })) {
    if (!entry.isFile() || !/\.(js|html|css)$/.test(entry.name)) continue;
    const file = path.join(entry.parentPath, entry.name);
    if (fs.readFileSync(file, "utf8").includes(needle)) found.push(path.relative(dir, file));
  }
  return found;
}

const product = process.env.VOKT_WEB_DIST_DIR;
const testBuild = process.env.VOKT_WEB_DIST_E2E_DIR;

test("only the test build's interface has the test handles and the loopback cloud address", () => {
  for (const needle of ["__voktE2e", "__voktScreens", "http://127.0.0.1:47607", "interface-shown"]) {
    assert.notDeepEqual(filesWith(testBuild, needle), [], `${needle} in the test build`);
    assert.deepEqual(filesWith(product, needle), [], `${needle} in the product`);
  }
  assert.notDeepEqual(filesWith(product, "https://api.vokt.se"), [], "the product keeps its own cloud address");
});
