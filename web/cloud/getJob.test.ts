// GET /jobs/{id}: a vanished job and a refused sign-in are told apart from other failures.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { getJob } from "./api";
import { installCloudKit, json, type CloudKit } from "./cloudJobTestKit.testutil";
import { errorSlug, isJobGoneError, isUnauthorized } from "./errors";

let kit: CloudKit;
beforeEach(() => (kit = installCloudKit()));
afterEach(() => kit.uninstall());

describe("getJob", () => {
  it("returns the job", async () => {
    kit.script(() => json({ id: "j1", status: "PROCESSING" }));
    await expect(getJob("j1", "tok")).resolves.toEqual({ id: "j1", status: "PROCESSING" });
    expect(kit.requests[0]).toMatchObject({ method: "GET", url: "http://cloud.test/api/v1/jobs/j1" });
    expect(kit.requests[0]?.headers.authorization).toBe("Bearer tok");
  });

  it.each([
    [404, "finns inte", "Misslyckades att hämta jobb: finns inte", true, false],
    [401, "utgången", "Unauthorized: utgången", false, true],
    [500, "trasig", "Misslyckades att hämta jobb: trasig", false, false],
    [403, "nej", "Misslyckades att hämta jobb: nej", false, false],
  ])("status %i fails with its kind", async (status, detail, message, gone, unauthorized) => {
    kit.script(() => json({ detail }, status));
    const error: unknown = await getJob("j1", "tok").catch((e: unknown) => e);
    expect((error as Error).message).toBe(message);
    expect(isJobGoneError(error)).toBe(gone);
    expect(isUnauthorized(error)).toBe(unauthorized);
    if (unauthorized) expect(errorSlug(error)).toBe("unauthorized");
  });

  it("passes a network failure on as it is", async () => {
    kit.script(() => Promise.reject(new TypeError("Failed to fetch")));
    const error: unknown = await getJob("j1", "tok").catch((e: unknown) => e);
    expect(error).toBeInstanceOf(TypeError);
    expect(isJobGoneError(error) || isUnauthorized(error)).toBe(false);
  });
});
