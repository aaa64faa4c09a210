import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./styles/index.css";
import { StartFrame } from "./shell/StartFrame";

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <StartFrame />
  </StrictMode>,
);
