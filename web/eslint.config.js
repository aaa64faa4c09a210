// The interface's lint: the recommended sets of ESLint, typescript-eslint and the React hooks
// rules. The build output and the packages are left out.
import js from "@eslint/js";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import tseslint from "typescript-eslint";

export default tseslint.config(
  { ignores: ["dist/**", "node_modules/**"] },
  js.configs.recommended,
  tseslint.configs.recommended,
  reactHooks.configs.flat.recommended,
  {
    languageOptions: {
      globals: { ...globals.browser, ...globals.node },
    },
    rules: {
      // Unused names that start with "_" are deliberate (a parameter kept for its position).
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_", varsIgnorePattern: "^_" }],
    },
  },
  {
    // These patterns match control characters on purpose: they replace them.
    files: ["export/documentText.ts", "export/fileNames.ts"],
    rules: { "no-control-regex": "off" },
  },
);
