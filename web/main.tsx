import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./styles/index.css";

function Root() {
  return <div className="flex h-screen items-center justify-center">Ansluter till Vokt...</div>;
}

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <Root />
  </StrictMode>,
);
