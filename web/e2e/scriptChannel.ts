// In the test build only: a page started without WebDriver (as a user starts the program, on the
// painting road users get) runs the scripts of the benchmark that started it. The benchmark's
// service offers this channel in its answer to the start note; the page then asks the channel
// for a script, runs it as the body of an async function with the script's arguments, and sends
// the answer (or the error's text) with its next request, which waits for the next script. The
// channel ends with the first request that fails, as when the benchmark has ended.
type Script = { id: number; body: string; args: unknown[] };
type Answer = { id: number; value?: unknown; error?: string };

const AsyncFunction = Object.getPrototypeOf(async () => undefined).constructor as new (
  body: string,
) => (...args: unknown[]) => Promise<unknown>;

async function run(script: Script): Promise<Answer> {
  try {
    return { id: script.id, value: await new AsyncFunction(script.body)(...script.args) };
  } catch (error) {
    return { id: script.id, error: error instanceof Error ? error.message : String(error) };
  }
}

export async function runChannelScripts(channel: URL): Promise<void> {
  let answer: Answer | null = null;
  for (;;) {
    let script: Script | null;
    try {
      // A plain text body keeps the request simple: no preflight before each one.
      const response = await fetch(channel, { method: "POST", body: JSON.stringify(answer) });
      if (!response.ok) return;
      script = (await response.json()) as Script | null;
    } catch {
      return;
    }
    answer = script === null ? null : await run(script);
  }
}
