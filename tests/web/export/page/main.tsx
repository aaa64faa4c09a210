// A page that holds the export dialog for one seeded meeting, reopened by a button.
import { useState } from "react";
import { createRoot } from "react-dom/client";
import { ExportDialog } from "../../../../web/export/ExportDialog";
import type { ExportMeeting } from "../../../../web/export/exportTypes";
import { pendingMeeting } from "../../../../web/export/pendingMeeting";

const meeting: ExportMeeting = {
  createdAt: "2025-03-03T13:05:00Z",
  lines: Array.from({ length: 300 }, (_, i) => ({ label: i % 2 ? "Mötet" : "Du", text: `Tur ${i + 1}: vi går igenom budgeten för året.` })),
  analysis: { summary: "Budgeten gicks igenom.", decisions: ["Budgeten godkänns"], actions: [] },
  fallbackTitle: "session_1712",
};

function Page() {
  const [open, setOpen] = useState(true);
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>Öppna</button>
      <ExportDialog
        isOpen={open}
        onClose={() => setOpen(false)}
        scope="current"
        count={1}
        transcriptCount={1}
        analysisCount={1}
        meetings={[pendingMeeting(meeting)]}
      />
    </>
  );
}

createRoot(document.getElementById("root")!).render(<Page />);
