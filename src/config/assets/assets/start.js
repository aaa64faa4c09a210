// The start page until the web interface is embedded: shows that the bridge answers.
const bridge = window.__vokt;
const status = document.getElementById("status");
const greeting = document.getElementById("greeting");

if (!bridge) {
  status.textContent = "Ingen förbindelse med appen.";
} else {
  status.textContent = `Version ${bridge.version}`;
  bridge.listen("greeting", (event) => {
    greeting.textContent = String(event.payload);
  });
  bridge
    .invoke("greet", { name: "Vokt" })
    .then((text) => {
      greeting.textContent = String(text);
    })
    .catch((error) => {
      greeting.textContent = String(error);
    });
}
