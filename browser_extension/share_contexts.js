// What each thing the user shares becomes: the message to the Zarvo Share host
// (zarvo-native-messaging-host, which shares it with zarvo-share) and what the user is
// told of how it went. No browser API is called here, so that the browser test runs
// this logic as a table (tests/share_contexts_table.js) in the extension's own worker.
//
// A message has any of "text", "url" and "image" ({"type", "base64"}), as the host
// takes them:
//   a page       its URL, as a link
//   a link       the link's URL
//   a selection  the selected text, as a text, and the page's URL, as a link
//   an image     its bytes with their type identifier, fetched by the extension; one
//                larger than kImageLimit, of a type not shared as bytes, or that could
//                not be fetched, is shared as its URL, and the user is told so
"use strict";

globalThis.ZarvoShareContexts = (() => {
  // The host's name in the browsers' native messaging.
  const kHostName = "zarvo.share";

  // The largest image shared as bytes: its base64 (4/3 of it) stays well inside the
  // 64 MiB a message to the host may be.
  const kImageLimit = 32 * 1024 * 1024;

  // The image types shared as bytes, by MIME type, with their type identifiers in the
  // registry of zarvo-share.
  const kImageTypes = new Map([
    ["image/png", "public.png"],
    ["image/jpeg", "public.jpeg"],
    ["image/gif", "com.compuserve.gif"],
    ["image/webp", "org.webmproject.webp"],
    ["image/svg+xml", "public.svg-image"],
  ]);

  // The MIME type of a Content-Type header's value, without parameters, in lower case.
  function mimeTypeOf(contentType) {
    return (contentType || "").split(";")[0].trim().toLowerCase();
  }

  function megabytes(bytes) {
    return `${Math.round((bytes / (1024 * 1024)) * 10) / 10} MiB`;
  }

  // Standard base64 with padding, as the host reads it, of a Uint8Array: in pieces, so
  // that no argument list grows with the image.
  function base64Of(bytes) {
    const kPiece = 0x8000;
    let binary = "";
    for (let at = 0; at < bytes.length; at += kPiece) {
      binary += String.fromCharCode.apply(null, bytes.subarray(at, at + kPiece));
    }
    return btoa(binary);
  }

  // Which context of the menu the user shared, from the menu's click information: a
  // selection first (the user chose it), then the image or the link under the pointer,
  // else the page.
  function contextOfClick(info, tab) {
    const pageUrl = info.pageUrl || (tab && tab.url) || "";
    if (info.selectionText) return { kind: "selection", text: info.selectionText, pageUrl };
    if (info.mediaType === "image" && info.srcUrl) return { kind: "image", srcUrl: info.srcUrl, pageUrl };
    if (info.linkUrl) return { kind: "link", url: info.linkUrl };
    return { kind: "page", url: pageUrl };
  }

  // Whether an image's bytes are shared, given what its fetch gave: { ok, status,
  // contentType, size } or { error }. Returns { type } for bytes, or { why } for why
  // the image goes as its URL instead.
  function imageDecision(fetched) {
    if (fetched.error) return { why: `it could not be fetched (${fetched.error})` };
    if (!fetched.ok) return { why: `it could not be fetched (HTTP status ${fetched.status})` };
    const mimeType = mimeTypeOf(fetched.contentType);
    const type = kImageTypes.get(mimeType);
    if (!type) return { why: `its type ${mimeType || "(none)"} is not one shared as an image` };
    if (fetched.size > kImageLimit) {
      return { why: `it is larger than the ${megabytes(kImageLimit)} shared as an image (${fetched.size} bytes)` };
    }
    if (fetched.size === 0) return { why: "it is empty" };
    return { type };
  }

  // The message to the host for `context`, and a note for the user when the share is
  // not what was asked for (an image sent as its URL). For an image, `image` is what
  // its fetch gave, with its `bytes` (a Uint8Array) when they are shared.
  function messageFor(context, image) {
    switch (context.kind) {
      case "page":
      case "link":
        return { message: { url: context.url }, note: "" };
      case "selection": {
        const message = { text: context.text };
        if (context.pageUrl) message.url = context.pageUrl;
        return { message, note: "" };
      }
      case "image": {
        const decision = imageDecision(image);
        if (decision.type) {
          return { message: { image: { type: decision.type, base64: base64Of(image.bytes) } }, note: "" };
        }
        return { message: { url: context.srcUrl }, note: `The image was shared as its link: ${decision.why}.` };
      }
      default:
        throw new Error(`no such context: ${context.kind}`);
    }
  }

  // What the user is told: { title, message, badge }, from the host's answer
  // ({ outcome, message }) or from the error that kept the message from the host.
  function noticeFor(answer, error, note) {
    const withNote = (text) => (note ? `${text}. ${note}` : text);
    if (error) {
      const text = String(error.message || error);
      // Chromium's words for a host that is not installed, then Firefox's.
      if (/native messaging host not found|no such native application/i.test(text)) {
        return {
          title: "Not shared with Zarvo",
          message:
            "The Zarvo Share host is not installed: install the zarvo-share package " +
            "(sudo apt install ./zarvo-share_*.deb), then share again.",
          badge: "!",
        };
      }
      return { title: "Not shared with Zarvo", message: `The Zarvo Share host failed: ${text}`, badge: "!" };
    }
    switch (answer && answer.outcome) {
      case "handedOff":
        return { title: "Shared with Zarvo", message: withNote(answer.message), badge: note ? "~" : "" };
      case "handedOffWithLosses":
        return { title: "Shared with Zarvo, not whole", message: withNote(answer.message), badge: "~" };
      case "refused":
      case "notHandedOff":
      case "timedOut":
      case "failed":
        return { title: "Not shared with Zarvo", message: answer.message, badge: "!" };
      default:
        return { title: "Not shared with Zarvo", message: "The Zarvo Share host gave no answer it should", badge: "!" };
    }
  }

  return { kHostName, kImageLimit, kImageTypes, base64Of, contextOfClick, imageDecision, messageFor, noticeFor };
})();
