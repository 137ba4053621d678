// The extension's background: the "Share with Zarvo" menu item on a page, a link, a
// selection and an image, and the toolbar button that shares the current page. Each
// share is one message to the Zarvo Share host; the user is told how it went, once, by
// a notification (or, where none can be shown, the button's badge). Runs as Chromium's
// service worker and as Firefox's background scripts (which load share_contexts.js
// first themselves).
"use strict";

if (typeof importScripts === "function") importScripts("share_contexts.js");

const extension = globalThis.browser ?? globalThis.chrome;
const contexts = globalThis.ZarvoShareContexts;
const kMenuItem = "share-with-zarvo";

// The pattern of host permissions that covers `url`'s origin, for fetching an image
// from it; none for a URL that is not http or https.
function originPattern(url) {
  try {
    const parsed = new URL(url);
    if (parsed.protocol !== "http:" && parsed.protocol !== "https:") return null;
    return `${parsed.protocol}//${parsed.hostname}/*`;
  } catch {
    return null;
  }
}

// Asks for the host permission that fetching the image at `srcUrl` needs when it comes
// from another origin than the page (the page's own is the active tab's): at once, while
// the user's click still counts as the gesture a browser asks for. Whatever the user
// answers, the fetch is tried: a server may allow it anyway.
function askToFetch(srcUrl, pageUrl) {
  const pattern = originPattern(srcUrl);
  if (!pattern || pattern === originPattern(pageUrl)) return Promise.resolve();
  return extension.permissions.request({ origins: [pattern] }).catch(() => false);
}

// The image at `srcUrl` as `imageDecision` takes it, with its bytes when they may be
// shared; reads no more than the limit and one byte.
async function fetchImage(srcUrl) {
  let response;
  try {
    // Without the user's cookies: a server that lets any origin fetch the image (CORS's
    // "*") refuses a fetch with them.
    response = await fetch(srcUrl);
  } catch (error) {
    return { error: String(error.message || error) };
  }
  const fetched = { ok: response.ok, status: response.status, contentType: response.headers.get("Content-Type") };
  const declared = Number(response.headers.get("Content-Length"));
  if (!response.ok || declared > contexts.kImageLimit) {
    response.body?.cancel();
    return { ...fetched, size: declared || 0 };
  }
  const pieces = [];
  let size = 0;
  const reader = response.body.getReader();
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    size += value.length;
    if (size > contexts.kImageLimit) {
      reader.cancel();
      return { ...fetched, size };
    }
    pieces.push(value);
  }
  const bytes = new Uint8Array(size);
  let at = 0;
  for (const piece of pieces) {
    bytes.set(piece, at);
    at += piece.length;
  }
  return { ...fetched, size, bytes };
}

// Tells the user how the share went: a notification, else the badge of the tab's
// button.
async function tell(notice, tabId) {
  try {
    await extension.notifications.create({
      type: "basic",
      iconUrl: extension.runtime.getURL("icon-48.png"),
      title: notice.title,
      message: notice.message,
    });
  } catch {
    await extension.action.setTitle({ title: `${notice.title}: ${notice.message}`, tabId }).catch(() => {});
  }
  await extension.action.setBadgeText({ text: notice.badge, tabId }).catch(() => {});
}

// Shares `context` (contextOfClick's) and tells the user how it went. Returns what
// happened, for the browser test: the message's members, the host's answer or the
// error, and what the user was told.
async function share(context, tabId) {
  const image = context.kind === "image" ? await fetchImage(context.srcUrl) : undefined;
  const { message, note } = contexts.messageFor(context, image);
  let answer;
  let error;
  try {
    answer = await extension.runtime.sendNativeMessage(contexts.kHostName, message);
  } catch (failure) {
    error = failure;
  }
  const notice = contexts.noticeFor(answer, error, note);
  await tell(notice, tabId);
  return { sent: Object.keys(message), answer, error: error ? String(error.message || error) : undefined, notice };
}

extension.runtime.onInstalled.addListener(() => {
  extension.contextMenus.create({
    id: kMenuItem,
    title: "Share with Zarvo",
    contexts: ["page", "link", "selection", "image"],
  });
});

extension.contextMenus.onClicked.addListener((info, tab) => {
  if (info.menuItemId !== kMenuItem) return;
  const context = contexts.contextOfClick(info, tab);
  const asked = context.kind === "image" ? askToFetch(context.srcUrl, context.pageUrl) : Promise.resolve();
  asked.then(() => share(context, tab?.id));
});

extension.action.onClicked.addListener((tab) => {
  share({ kind: "page", url: tab.url || "" }, tab.id);
});
