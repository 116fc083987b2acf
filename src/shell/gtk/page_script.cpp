/*
 * Supplies JavaScript that the host runs in pages: the bootstrap that defines the bridge object,
 * and a function body that moves the keyboard focus. page_bootstrap_script copies the template and
 * fills in its two placeholders, giving the script for one window. Inside the page, dispatch
 * parses an event's JSON text and either calls the page's handler or queues the event. Setting
 * onEvent drains that queue oldest first, and a handler that throws is logged without stopping the
 * events behind it.
 */
#include "shell/gtk/page_script.h"

#include "base/format.h"
#include "base/json.h"
#include "shell/config.h"

namespace tuvo::shell::gtk {
namespace {

// The label and the IPC prefix are spliced in as JSON string literals, which are valid
// JavaScript; nothing else from outside enters the script text.
constexpr std::string_view kTemplate = R"JS((() => {
  // The bridge between this page and the native host. The host defines it before any page
  // script runs; the page uses it as follows.
  //
  //   __TUVO__.label    string: this window's label ("mascot", "chat", ...).
  //   __TUVO__.ipc      string: the URL prefix for commands. A command call is
  //                     fetch(ipc + encodeURIComponent(command), { method: "POST", ... }) with
  //                     either a JSON body and "content-type: application/json" (the arguments
  //                     object), or raw bytes with any other content type plus the page's own
  //                     headers. The answer has status 200 on success and 400 (413 when the body
  //                     is too large) on failure, and the header "x-tuvo-ok" "1" or "0". Its body
  //                     is JSON (the value, or the error), or raw bytes with content type
  //                     "application/octet-stream" when the command answered with bytes.
  //   __TUVO__.onEvent  set by the page: (name, payload) => void, called for every event the
  //                     host sends to this window, in order. Until it is set, events are kept
  //                     (the latest 1000) and delivered as soon as it is.
  //   __TUVO__.dispatch called by the host only: (name, payloadJsonText).
  const pending = [];
  let handler = null;
  const deliver = (fn, name, payload) => {
    try {
      fn(name, payload);
    } catch (error) {
      console.error("event handler failed for", name, error);
    }
  };
  const host = {
    label: @LABEL@,
    ipc: @IPC@,
    dispatch(name, payloadText) {
      let payload = null;
      try {
        payload = JSON.parse(payloadText);
      } catch (error) {
        console.error("unreadable event payload for", name, error);
      }
      if (handler) {
        deliver(handler, name, payload);
        return;
      }
      if (pending.length >= 1000) pending.shift();
      pending.push([name, payload]);
    },
  };
  Object.defineProperty(host, "onEvent", {
    get() {
      return handler;
    },
    set(fn) {
      handler = typeof fn === "function" ? fn : null;
      while (handler && pending.length > 0) {
        const [name, payload] = pending.shift();
        deliver(handler, name, payload);
      }
    },
    enumerable: true,
  });
  Object.freeze(host);
  Object.defineProperty(window, "__TUVO__", { value: host, writable: false, configurable: false });
})();
)JS";

}  // namespace

// The caller supplies `direction` as an argument; a value other than "forward" takes the last
// control. The array sort is stable, so equal positive tab indexes keep document order. With tab
// indexes 0, 2, 1, 0 in the document, Tab walks the third, second, first and fourth element, so
// "forward" focuses the third and "backward" the fourth. The header's extern declaration gives
// this const pointer external linkage, so it stays outside the unnamed namespaces.
const char* const kFocusEdgeCall = R"JS(
  const candidates = document.querySelectorAll(
    'a[href], area[href], button, input, select, textarea, iframe, summary, [tabindex], [contenteditable]');
  const reachable = Array.from(candidates).filter((element) =>
    element.tabIndex >= 0 && !element.disabled && !element.closest("[inert], fieldset[disabled]") &&
    !(element instanceof HTMLInputElement && element.type === "hidden") &&
    element.getClientRects().length > 0 && getComputedStyle(element).visibility === "visible");
  // Tab walks positive tab indexes first, lowest first, then the rest in document order.
  const ordered = [
    ...reachable.filter((element) => element.tabIndex > 0).sort((a, b) => a.tabIndex - b.tabIndex),
    ...reachable.filter((element) => element.tabIndex === 0),
  ];
  const target = direction === "forward" ? ordered[0] : ordered[ordered.length - 1];
  if (target) target.focus();
)JS";

namespace {

// Replaces the first occurrence only and leaves the text as it is when the token is absent, so a
// placeholder must appear once in the template and be spelled the same in both places.
void replace(std::string& text, std::string_view token, const std::string& value) {
  const auto at = text.find(token);
  if (at != std::string::npos) text.replace(at, token.size(), value);
}

}  // namespace

std::string page_bootstrap_script(std::string_view label) {
  std::string script(kTemplate);
  // dump() adds the quotes itself, which is why the template has none around the token: the label
  // chat gives `label: "chat",`.
  replace(script, "@LABEL@", Json(std::string(label)).dump());
  // The scheme handler recognises command calls by the same kIpcPath, so the prefix the page
  // fetches from and the one matched there stay in step.
  replace(script, "@IPC@", Json(format("{}{}", kOrigin, kIpcPath)).dump());
  return script;
}

}  // namespace tuvo::shell::gtk
