// Set-up of every test file: the file's shared browser ends with its last test.
import { afterAll } from "vitest";
import { closeSharedBrowser } from "./chromium.ts";

afterAll(closeSharedBrowser);
