// What the journey's later steps share: a library of meetings as earlier steps left it (written
// through the program's own commands, with their audio in the recordings folder), and the few
// moves a user makes in the window (a view from the sidebar, a button by its text, a toast).

import fs from "node:fs";
import path from "node:path";
import { By } from "selenium-webdriver";
import { pageValue, waitFor } from "./harness.mjs";
import { serverFromConfigLine } from "./mcpClient.mjs";
import { silentWav } from "./wav.mjs";

export const CLOUD_API = 47607; // the test build's cloud address

// Two meetings a day apart, each with its own lines and minutes, so that one meeting's text in
// another's document (or answer) is seen at once.
export const budgetMeeting = {
  filename: "session_1765704600000000.wav",
  createdAt: "2026-12-14T09:30:00Z",
  seconds: 9,
  segments: [
    { start_time: 0, end_time: 2.5, text: "Hej alla. Vi börjar med budgeten för året.", speaker: "DU" },
    { start_time: 2.5, end_time: 6, text: "Säljarna i Göteborg når målet före årsskiftet.", speaker: "MÖTET" },
    { start_time: 6, end_time: 9, text: "Då flyttar vi översynen till nästa kvartal.", speaker: "DU" },
  ],
  analysis: { summary: "Budgeten håller.", decisions: ["Översynen flyttas."], actions: ["Åsa skriver protokollet."] },
};

export const harbourMeeting = {
  filename: "session_1765807200000000.wav",
  createdAt: "2026-12-15T14:00:00Z",
  seconds: 6,
  segments: [
    { start_time: 0, end_time: 3, text: "Välkomna till mötet om hamnen i Luleå.", speaker: "MÖTET" },
    { start_time: 3, end_time: 6, text: "Kajen byggs om under våren.", speaker: "DU" },
  ],
  analysis: { summary: "Kajen byggs om.", decisions: ["Bygget startar i april."], actions: ["Olle beställer stål."] },
};

export const page = (program) => (body, ...args) => pageValue(program.driver, body, ...args);

// Writes the meetings into the program's library as a finished recording is written: the audio
// file in the recordings folder, the row with its segments, then the minutes. Answers each
// meeting with its id and audio path.
export async function seedLibrary(program, meetings) {
  const run = page(program);
  const folder = await run(`return await window.__vokt.invoke("get_recordings_dir");`);
  fs.mkdirSync(folder, { recursive: true });
  const seeded = [];
  for (const meeting of meetings) {
    const file = path.join(folder, meeting.filename);
    fs.writeFileSync(file, silentWav(16000 * meeting.seconds));
    const saved = await run(
      `return await window.__vokt.invoke("save_recording_to_db", {
        recording: { filename: arguments[0].filename, file_path: arguments[1], duration_sec: arguments[0].seconds,
          created_at: arguments[0].createdAt, sync_status: "local", processing_state: null },
        segments: arguments[0].segments });`,
      meeting,
      file,
    );
    if (meeting.analysis) {
      await run(
        `await window.__vokt.invoke("save_analysis_to_db", { id: arguments[0], template: "general",
          analysis: JSON.stringify(arguments[1]) });`,
        saved.id,
        meeting.analysis,
      );
    }
    seeded.push({ ...meeting, id: saved.id, file });
  }
  return seeded;
}

export const shownText = (program) => page(program)("return document.body.innerText;");

export const waitForText = (program, text, timeoutMs) =>
  waitFor(async () => (await shownText(program)).includes(text), `"${text}" on the screen`, timeoutMs);

// Presses the first element that `selector` finds with exactly this text, once the page shows
// one: the sidebar comes after the start gate, a view's parts with its chunk.
export const press = (program, selector, label) =>
  waitFor(
    () =>
      page(program)(
        `const b = [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.trim() === arguments[1]);
         if (!b) return false;
         b.click();
         return true;`,
        selector,
        label,
      ),
    `"${label}" to press`,
  );

export async function openView(program, label, shows) {
  await press(program, "#app-sidebar button", label);
  await waitForText(program, shows);
}

// The home view from the sidebar, once its transcript pane is there.
export async function openHome(program) {
  await press(program, "#app-sidebar button", "Hem");
  await waitFor(() => page(program)(`return document.getElementById("transcript-panel") !== null;`), "the home view");
}

export const toastTexts = (program) =>
  page(program)(`return [...document.querySelectorAll("[data-sonner-toast]")].map((t) => t.textContent);`);

export const waitForToast = (program, text, timeoutMs = 60000) =>
  waitFor(async () => (await toastTexts(program)).find((t) => t.includes(text)), `the toast "${text}"`, timeoutMs);

// The journey's cloud once the user is signed in: it offers the assistant, and no token refresh
// replaces the sign-in the step made.
export async function signedInCloud(world) {
  const cloud = await world.fakeCloud(CLOUD_API);
  await cloud.script({ method: "GET", path: "/api/v1/system/config", times: 1000 }, { body: { mcp_available: true } });
  await cloud.script(
    { method: "POST", path: "/api/v1/auth/desktop-refresh", times: 1000 },
    { status: 503, body: { detail: "Tillfälligt otillgänglig" } },
  );
  return cloud;
}

// Eva signed in with `token` for the next hour.
export const signIn = (program, token = "tok-journey") =>
  page(program)(
    `window.__voktE2e.auth.getState().setSession(arguments[0], { id: 7, email: "eva@example.se" }, arguments[1]);`,
    token,
    Math.floor(Date.now() / 1000) + 3600,
  );

export const ACCESS_SWITCH = '[role="group"][aria-label="Låt min AI-assistent läsa mina möten"] button';

// The settings view's Claude Desktop line, once it is shown.
export const claudeDesktopLine = (program) =>
  waitFor(
    () => page(program)(`return [...document.querySelectorAll("pre")].map((e) => e.textContent).find((t) => t.includes("mcpServers"));`),
    "the Claude Desktop line",
  );

// Switches assistant access on in the settings; answers the server as the assistant starts it.
export async function switchAssistantOn(program) {
  await openView(program, "Inställningar", "AI-assistent (MCP)");
  await press(program, ACCESS_SWITCH, "På");
  return serverFromConfigLine(await claudeDesktopLine(program));
}

// Presses the trash button of a library row (shown while the pointer is over the row), in the
// library view. Answers "refused" when the page says the meeting must wait, or "asked" when the
// program's delete question came up (left open for the caller: `answerDelete`).
export async function pressDelete(program, id) {
  const row = await waitFor(async () => (await program.driver.findElements(By.css(`tr[data-recording-id="${id}"]`)))[0],
    `the library row ${id}`);
  const trash = await row.findElement(By.css('button[title="Radera permanent"]'));
  // From elsewhere first: a pointer left on this spot by an earlier press gives the new row no hover.
  await program.driver.actions().move({ x: 1, y: 1 }).pause(100)
    .move({ origin: await row.findElement(By.css("td:nth-child(2)")) }).perform();
  await waitFor(async () => (await trash.findElement(By.xpath("..")).getCssValue("opacity")) === "1", "the row's buttons");
  await trash.click();
  return waitFor(async () => {
    if ((await program.driver.findElements(By.css('[role="dialog"]'))).length > 0) return "asked";
    return (await toastTexts(program)).some((t) => t.includes("Vänta tills mötet är klart.")) ? "refused" : null;
  }, "the delete's refusal or its question");
}

// Answers the open delete question with "Radera" and waits until it has closed.
export async function answerDelete(program) {
  const dialog = (await program.driver.findElements(By.css('[role="dialog"]')))[0];
  const buttons = await dialog.findElements(By.css("button"));
  const labels = await Promise.all(buttons.map((b) => b.getText()));
  await buttons[labels.indexOf("Radera")].click();
  await waitFor(async () => (await program.driver.findElements(By.css('[role="dialog"]'))).length === 0,
    "the question to close");
}
