#!/usr/bin/env node
// Fails when the page's contract (web/native/contract.ts) and the native command table
// (src/app/commands/invoke_handler.cpp) disagree: a command on one side only, or an argument key
// that one side names and the other does not. The shell's own plug-in commands ("plugin:…") have
// their table in the shell and are left out, and so are the events: they are not commands.
import { readFileSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import ts from "typescript";

const repo = resolve(dirname(fileURLToPath(import.meta.url)), "../..");

// ---- the page's side ---------------------------------------------------------------------

const propertyName = (name) => (ts.isIdentifier(name) || ts.isStringLiteral(name) ? name.text : name.getText());

// The argument keys of a type: the members of an object type, of every branch of a union, or of
// the interface or alias of that name in the same file (`declarations`: a name's keys, or the
// type an alias stands for); None has none.
function argumentKeys(type, declarations) {
  if (ts.isTypeLiteralNode(type)) return type.members.filter((m) => m.name).map((m) => propertyName(m.name));
  if (ts.isUnionTypeNode(type)) return [...new Set(type.types.flatMap((t) => argumentKeys(t, declarations)))];
  if (ts.isParenthesizedTypeNode(type)) return argumentKeys(type.type, declarations);
  if (ts.isTypeReferenceNode(type)) {
    const name = type.typeName.getText();
    const declared = declarations.get(name);
    if (declared === undefined) throw new Error(`contract: the argument type ${name} is not declared in the contract`);
    return Array.isArray(declared) ? declared : argumentKeys(declared, declarations);
  }
  throw new Error(`contract: cannot read the argument type ${type.getText()}`);
}

// Command name -> its argument keys, from the NativeCommands interface of the contract's text.
export function contractCommands(text) {
  const file = ts.createSourceFile("contract.ts", text, ts.ScriptTarget.Latest, true);
  const declarations = new Map([["None", []]]);
  let commands = null;
  for (const statement of file.statements) {
    if (ts.isInterfaceDeclaration(statement) && statement.name.text === "NativeCommands") commands = statement;
    else if (ts.isInterfaceDeclaration(statement))
      declarations.set(
        statement.name.text,
        statement.members.filter((m) => m.name).map((m) => propertyName(m.name)),
      );
  }
  for (const statement of file.statements) {
    if (ts.isTypeAliasDeclaration(statement) && !declarations.has(statement.name.text))
      declarations.set(statement.name.text, statement.type);
  }
  if (commands === null) throw new Error("contract: no NativeCommands interface");
  const found = new Map();
  for (const member of commands.members) {
    const name = propertyName(member.name);
    if (!member.type || !ts.isTupleTypeNode(member.type) || member.type.elements.length !== 2) {
      throw new Error(`contract: ${name} is not an [arguments, result] pair`);
    }
    found.set(name, argumentKeys(member.type.elements[0], declarations));
  }
  return found;
}

// ---- the native side ---------------------------------------------------------------------

// The bodies of the file's functions by name: from "NAME(" at the start of a line to the first
// closing brace at the start of a line.
function functionBodies(text) {
  const bodies = new Map();
  const header = /^[A-Za-z_][\w:<>, ]*?\b(\w+)\((?:ArgReader&|ArgReader& a)[^)]*\)\s*\{/gm;
  for (const match of text.matchAll(header)) {
    const start = match.index + match[0].length;
    const end = text.indexOf("\n}", start);
    bodies.set(match[1], text.slice(start, end < 0 ? text.length : end));
  }
  // One-line bodies: "… NAME(ArgReader& a) { … }" on one line.
  for (const match of text.matchAll(/^[^\n]*?\b(\w+)\(ArgReader&(?: a)?\)\s*\{([^\n]*)\}\s*$/gm)) {
    bodies.set(match[1], match[2]);
  }
  return bodies;
}

// A reader call with its key: a.text("name"), a.optional_u64("maxBytes"), take_x(a, "key"), …;
// a.state<…>("…") names a shared state, not an argument.
const readerKey = /\ba\.(?!state\b)\w+(?:<[^>]*>)?\(\s*"([^"]+)"|\b\w+\(\s*a\s*,\s*"([^"]+)"/g;
// A helper of this file that takes the reader whole: take_upload_args(a).
const helperCall = /\b(\w+)\(\s*a\s*\)/g;

function bodyKeys(name, bodies, seen = new Set()) {
  if (seen.has(name)) return [];
  seen.add(name);
  const body = bodies.get(name);
  if (body === undefined) throw new Error(`native table: no body ${name}`);
  const keys = [...body.matchAll(readerKey)].map((m) => m[1] ?? m[2]);
  for (const [, helper] of body.matchAll(helperCall)) {
    if (bodies.has(helper)) keys.push(...bodyKeys(helper, bodies, seen));
  }
  return [...new Set(keys)];
}

// Command name -> the argument keys its body reads, from the table of the handler's text.
export function nativeCommands(text) {
  const table = text.indexOf("command_table()");
  if (table < 0) throw new Error("native table: no command_table()");
  const bodies = functionBodies(text);
  const found = new Map();
  for (const [, command, body] of text.slice(table).matchAll(/\{"([^"]+)",\s*\{\s*(\w+)\s*,/g)) {
    found.set(command, bodyKeys(body, bodies));
  }
  if (found.size === 0) throw new Error("native table: no entries found");
  return found;
}

// ---- the comparison ----------------------------------------------------------------------

export function disagreements(contractText, nativeText) {
  const page = new Map([...contractCommands(contractText)].filter(([name]) => !name.startsWith("plugin:")));
  const native = nativeCommands(nativeText);
  const found = [];
  for (const name of page.keys())
    if (!native.has(name)) found.push(`${name}: in the contract, not in the native table`);
  for (const name of native.keys())
    if (!page.has(name)) found.push(`${name}: in the native table, not in the contract`);
  for (const [name, pageKeys] of page) {
    const nativeKeys = native.get(name);
    if (nativeKeys === undefined) continue;
    for (const key of pageKeys)
      if (!nativeKeys.includes(key)) found.push(`${name}: the contract's key ${key} is not read by the native side`);
    for (const key of nativeKeys)
      if (!pageKeys.includes(key))
        found.push(`${name}: the native side reads ${key}, which the contract does not name`);
  }
  return found;
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const contract = readFileSync(resolve(repo, "web/native/contract.ts"), "utf8");
  const native = readFileSync(resolve(repo, "src/app/commands/invoke_handler.cpp"), "utf8");
  const found = disagreements(contract, native);
  for (const line of found) console.error(line);
  if (found.length === 0) console.log("The contract and the native command table agree.");
  process.exit(found.length === 0 ? 0 : 1);
}
