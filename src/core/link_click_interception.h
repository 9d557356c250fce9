// The page script that comes with the system opener: it runs at document start
// in the top frame of every page, before the page's own scripts, and turns
// clicks meant for a new tab on web, e-mail and telephone links into the
// opener's open-address request, which the shell then refuses.
//
// It reaches the shell through `window.tandrel.invoke(command, payload)`,
// which each shell's channel script defines before this one runs, and takes
// its own references to that function and to the built-ins it uses, so that
// the page cannot swap them out later. The request is fire-and-forget: the
// script neither waits for the answer nor looks at it.
#pragma once

#include <string_view>

namespace tandrel {

inline constexpr std::string_view LINK_CLICK_INTERCEPTION = R"js((() => {
  const channel = window.tandrel;
  if (!channel || typeof channel.invoke !== 'function') return;
  const invoke = channel.invoke;
  const ParsedUrl = URL;
  const EXTERNAL = ['http:', 'https:', 'mailto:', 'tel:'];
  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = event.composedPath().find(
        (node) => typeof node.nodeName === 'string' && node.nodeName.toUpperCase() === 'A');
    if (!link || !link.href) return;
    if (link.target !== '_blank' && !event.ctrlKey && !event.shiftKey) return;
    let address;
    try {
      address = new ParsedUrl(link.href);
    } catch {
      return;
    }
    if (!EXTERNAL.includes(address.protocol)) return;
    event.preventDefault();
    invoke('opener.open_address', {address: address.href}).catch(() => {});
  });
})();
)js";

}  // namespace tandrel
