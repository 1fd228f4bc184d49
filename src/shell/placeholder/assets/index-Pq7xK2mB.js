// Stand-in for the interface build: a card that shows the embedded files and the bridge at work.
const root = document.getElementById("root");
const card = document.createElement("main");
card.className = "placeholder";
card.innerHTML = `<section class="placeholder-card">
  <img src="/mirovane-mark.svg" alt="Mirovane">
  <h1>Mirovane Offline Workspace</h1>
  <p>The workspace interface is not built into this executable yet.</p>
  <output>Checking the native bridge</output>
</section>`;
root.append(card);

const output = card.querySelector("output");
const bridge = window.mirovaneBridge;
if (!bridge) {
  output.textContent = "The native bridge is not available on this page";
} else {
  bridge.invoke("get_device_identity", {}).then(
    (identity) => { output.textContent = `Device ${identity.deviceName} is ready`; },
    (error) => { output.textContent = `The native bridge answered: ${error}`; },
  );
}
