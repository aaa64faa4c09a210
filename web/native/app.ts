// The application's identity as the native side reports it.

import { callNative } from "./commands";

export function getVersion(): Promise<string> {
  return callNative("plugin:app|version");
}

export function getName(): Promise<string> {
  return callNative("plugin:app|name");
}

export function getIdentifier(): Promise<string> {
  return callNative("plugin:app|identifier");
}
