/*
 * Holds a document, a script and a style sheet as strings in the test program and hands them out
 * as the asset table of a page that a test drives from outside. The host passes each event to the
 * script's onEvent, which numbers it, carries it out and posts the outcome back through the
 * command "report". The answer to an instruction repeats its id so that the waiting test can match
 * it, while events with other names are reported as they came. The script reads window.__TUVO__ as
 * it loads, so the host must have set that object before.
 */
#include "shell_gtk/test_page.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace tuvo::testing {
namespace {

// Script and styles are separate assets because kTestPagePolicy admits the page's own origin and
// no inline code. A module script is deferred, so document.body exists by the time it runs.
constexpr std::string_view kIndex = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>test</title>
<link rel="stylesheet" href="/test.css">
<script type="module" src="/test.js"></script></head>
<body>test page</body></html>
)HTML";

// onEvent takes the order number before any await, so it records arrival even when reports
// overtake each other; instructions use up numbers too, which leaves gaps. The series awaits each
// emit, so a count of 3 sends 1, 2, 3 in turn. A thrown error is reported without an id. The ready
// report goes out last, once onEvent is set, so an instruction sent after it finds a handler.
constexpr std::string_view kScript = R"JS(
const host = window.__TUVO__;
let seq = 0;

async function call(command, args, raw) {
  const init = raw
    ? { method: "POST", headers: Object.assign({ "content-type": raw.type }, raw.headers || {}),
        body: new TextEncoder().encode(raw.text) }
    : { method: "POST", headers: { "content-type": "application/json" }, body: JSON.stringify(args ?? {}) };
  const response = await fetch(host.ipc + encodeURIComponent(command), init);
  return {
    status: response.status,
    ok: response.headers.get("x-tuvo-ok"),
    type: response.headers.get("content-type"),
    answer: response.headers.get("x-answer"),
    body: await response.text(),
  };
}

function report(value) {
  return call("report", value);
}

async function follow(name, payload, order) {
  if (name === "test:invoke") {
    const result = await call(payload.command, payload.args, payload.raw);
    await report({ kind: "invoke", id: payload.id, ...result });
  } else if (name === "test:emit-series") {
    for (let i = 1; i <= payload.count; i++) await call("plugin:event|emit", { event: "test:seq", payload: i });
    await report({ kind: "series-sent", id: payload.id });
  } else if (name === "test:big-body") {
    const body = new Uint8Array(payload.megabytes * 1024 * 1024);
    const response = await fetch(host.ipc + "raw_length", { method: "POST", headers: { "content-type": "application/octet-stream" }, body });
    await report({ kind: "big-body", id: payload.id, status: response.status, ok: response.headers.get("x-tuvo-ok") });
  } else if (name === "test:fetch") {
    const response = await fetch(payload.path);
    const body = await response.arrayBuffer();
    await report({
      kind: "fetch", id: payload.id, status: response.status, type: response.headers.get("content-type"),
      csp: response.headers.get("content-security-policy"), length: body.byteLength,
    });
  } else if (name === "test:controls") {
    document.body.innerHTML = payload.html;
    document.documentElement.className = payload.root ?? "";
    await report({ kind: "controls", id: payload.id });
  } else if (name === "test:focused") {
    await report({ kind: "focused", id: payload.id, active: document.activeElement?.id ?? "", page: document.hasFocus() });
  } else if (name === "test:navigate") {
    const opened = window.open(payload.url);
    location.href = payload.url;
    await report({ kind: "navigate-asked", id: payload.id, opened: opened !== null });
  } else {
    await report({ kind: "event", name, payload, order });
  }
}

window.addEventListener("keydown", (event) => {
  report({ kind: "keydown", key: event.key, repeat: event.repeat });
});
window.addEventListener("contextmenu", () => {
  report({ kind: "contextmenu" });
});

host.onEvent = (name, payload) => {
  const order = seq++;
  follow(name, payload, order).catch((error) => report({ kind: "error", message: String(error) }));
};
report({ kind: "ready", label: host.label, ipc: host.ipc, frozen: Object.isFrozen(host) });
)JS";

// The page covers its whole window unless a test clears it (the class "clear" on the root).
constexpr std::string_view kStyle = R"CSS(
html { background: #ffffff; }
html.clear { background: transparent; }
.block { position: fixed; background: #c03020; }
.block-a { left: 10px; top: 20px; width: 40px; height: 30px; }
.block-b { left: 100px; top: 120px; width: 50px; height: 20px; border-radius: 0; }
/* Block a, sliding 100px to the right and back for good: the web engine moves it itself. */
.block-sliding { left: 10px; top: 20px; width: 40px; height: 30px; animation: slide 0.8s linear infinite alternate; }
@keyframes slide { to { transform: translateX(100px); } }
)CSS";

// The literals live for the whole run, so the pointer stays valid without a copy.
const uint8_t* bytes(std::string_view text) {
  return reinterpret_cast<const uint8_t*>(text.data());
}

// The paths must match the links in kIndex. The lengths come from string_view and leave out the
// literal's closing zero byte.
const std::array<shell::EmbeddedAsset, 3> kAssets{{
    {"/index.html", bytes(kIndex), kIndex.size(), kIndex.size(), false},
    {"/test.js", bytes(kScript), kScript.size(), kScript.size(), false},
    {"/test.css", bytes(kStyle), kStyle.size(), kStyle.size(), false},
}};

}  // namespace

std::span<const shell::EmbeddedAsset> test_page_assets() {
  return kAssets;
}

}  // namespace tuvo::testing
