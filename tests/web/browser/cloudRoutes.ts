// The cloud service as the built interface reaches it (its built-in address), answered inside
// chromium's network layer: scripted answers per path, every request recorded.
import type { BrowserContext, Route } from "playwright-core";

export const cloudApiBase = "https://api.vokt.se/api/v1";

export type CloudAnswer =
  | { status: number; json?: unknown; body?: string }
  | { abort: true }
  | { hang: true }
  | ComputedAnswer;

// Computed per request (in the test process); a promise holds the answer until it settles.
export interface ComputedAnswer {
  respond: (request: CloudRequest, index: number) => CloudAnswer | Promise<CloudAnswer>;
}

export interface CloudRequest {
  method: string;
  path: string;
  query: string;
  headers: Record<string, string>;
  body: string | null;
  // The body as bytes, and when the request arrived and when its answer went out (ms since the
  // epoch by the test process's clock; null while it is open).
  bytes: Buffer | null;
  arrivedAt: number;
  endedAt: number | null;
}

export interface FakeCloud {
  requests: CloudRequest[];
  // Answers per path ("/system/config"); a list is used one per request, the last one repeated.
  answers: Record<string, CloudAnswer | CloudAnswer[]>;
  requestsTo(path: string): CloudRequest[];
  waitForRequest(path: string, count?: number): Promise<CloudRequest>;
}

const used = new Map<string, number>();

function pick(answer: CloudAnswer | CloudAnswer[] | undefined, path: string): CloudAnswer {
  if (!answer) return { status: 404, json: { detail: "Not Found" } };
  if (!Array.isArray(answer)) return answer;
  const n = used.get(path) ?? 0;
  used.set(path, n + 1);
  return answer[Math.min(n, answer.length - 1)]!;
}

export async function installFakeCloud(
  context: BrowserContext,
  answers: Record<string, CloudAnswer | CloudAnswer[]> = {},
): Promise<FakeCloud> {
  used.clear();
  const requests: CloudRequest[] = [];
  let waiters: (() => boolean)[] = [];
  const cloud: FakeCloud = {
    requests,
    answers,
    requestsTo: (path) => requests.filter((r) => r.path === path),
    waitForRequest: (path, count = 1) =>
      new Promise((resolve) => {
        const check = () => {
          const seen = cloud.requestsTo(path);
          if (seen.length >= count) {
            resolve(seen[count - 1]!);
            return true;
          }
          return false;
        };
        if (!check()) waiters.push(check);
      }),
  };
  await context.route(`${cloudApiBase}/**`, async (route: Route) => {
    const request = route.request();
    const url = new URL(request.url());
    const path = url.pathname.slice("/api/v1".length);
    const record: CloudRequest = {
      method: request.method(),
      path,
      query: url.search,
      headers: await request.allHeaders(),
      body: request.postData(),
      bytes: request.postDataBuffer(),
      arrivedAt: Date.now(),
      endedAt: null,
    };
    requests.push(record);
    const index = cloud.requestsTo(path).length - 1;
    waiters = waiters.filter((check) => !check());
    let answer = pick(cloud.answers[path], path);
    if ("respond" in answer) answer = await answer.respond(record, index);
    record.endedAt = Date.now();
    // The page may have given the request up meanwhile (its own time limit): nothing to answer.
    if ("abort" in answer) return route.abort("internetdisconnected").catch(() => undefined);
    if ("hang" in answer || "respond" in answer) return;
    return route
      .fulfill({
        status: answer.status,
        contentType: "application/json",
        headers: {
          "Access-Control-Allow-Origin": "*",
          "Access-Control-Allow-Headers": "*",
        },
        body: answer.body ?? JSON.stringify(answer.json ?? {}),
      })
      .catch(() => undefined);
  });
  return cloud;
}
