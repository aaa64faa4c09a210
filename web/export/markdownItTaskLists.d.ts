// The task-list plugin of markdown-it ships no types; the tests use it as a plain plugin.
declare module "markdown-it-task-lists" {
  import type { PluginWithOptions } from "markdown-it";

  const taskLists: PluginWithOptions<{ enabled?: boolean; label?: boolean; labelAfter?: boolean }>;
  export default taskLists;
}
