// The table of what each context becomes (share_contexts.js), run by the browser test
// in the extension's own service worker: one expression whose value is the number of
// cases and the failures, each naming its case, what came and what was expected.
(() => {
  const c = globalThis.ZarvoShareContexts;
  const limit = c.kImageLimit;
  const page = "https://example.com/a%20page?x=1#top";
  const bytes = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x00, 0xff, 0x10]);
  const fetched = (contentType, extra = {}) => ({ ok: true, status: 200, contentType, size: bytes.length, bytes, ...extra });

  const cases = [
    // What the menu's click information is taken for.
    ["a click on a page", () => c.contextOfClick({ pageUrl: page }, { url: "https://other.example/" }),
     { kind: "page", url: page }],
    ["a click on a page whose information has no URL: the tab's", () => c.contextOfClick({}, { url: page }),
     { kind: "page", url: page }],
    ["a click on a link", () => c.contextOfClick({ pageUrl: page, linkUrl: "https://example.org/l" }),
     { kind: "link", url: "https://example.org/l" }],
    ["a click on an image inside a link: the image",
     () => c.contextOfClick({ pageUrl: page, linkUrl: "https://example.org/l", mediaType: "image", srcUrl: "https://example.org/i.png" }),
     { kind: "image", srcUrl: "https://example.org/i.png", pageUrl: page }],
    ["a click on a video: its page", () => c.contextOfClick({ pageUrl: page, mediaType: "video", srcUrl: "https://example.org/v.webm" }),
     { kind: "page", url: page }],
    ["a click with a selection, on a link: the selection",
     () => c.contextOfClick({ pageUrl: page, linkUrl: "https://example.org/l", selectionText: "chosen" }),
     { kind: "selection", text: "chosen", pageUrl: page }],

    // Which images go as bytes, under which type.
    ["a PNG", () => c.imageDecision(fetched("image/png")), { type: "public.png" }],
    ["a JPEG", () => c.imageDecision(fetched("image/jpeg")), { type: "public.jpeg" }],
    ["a GIF", () => c.imageDecision(fetched("image/gif")), { type: "com.compuserve.gif" }],
    ["a WebP", () => c.imageDecision(fetched("image/webp")), { type: "org.webmproject.webp" }],
    ["an SVG", () => c.imageDecision(fetched("image/svg+xml")), { type: "public.svg-image" }],
    ["a type in capitals, with parameters", () => c.imageDecision(fetched("Image/SVG+XML; charset=utf-8")),
     { type: "public.svg-image" }],
    ["an image as large as the limit", () => c.imageDecision(fetched("image/png", { size: limit })), { type: "public.png" }],
    ["an image a byte larger", () => c.imageDecision(fetched("image/png", { size: limit + 1 })),
     { why: `it is larger than the 32 MiB shared as an image (${limit + 1} bytes)` }],
    ["a BMP", () => c.imageDecision(fetched("image/bmp")), { why: "its type image/bmp is not one shared as an image" }],
    ["no type", () => c.imageDecision(fetched(null)), { why: "its type (none) is not one shared as an image" }],
    ["an empty image", () => c.imageDecision(fetched("image/png", { size: 0 })), { why: "it is empty" }],
    ["an image not found", () => c.imageDecision({ ok: false, status: 404, contentType: "text/html", size: 0 }),
     { why: "it could not be fetched (HTTP status 404)" }],
    ["an image whose fetch failed", () => c.imageDecision({ error: "Failed to fetch" }),
     { why: "it could not be fetched (Failed to fetch)" }],

    // The message to the host.
    ["a page's message", () => c.messageFor({ kind: "page", url: page }), { message: { url: page }, note: "" }],
    ["a link's message", () => c.messageFor({ kind: "link", url: "https://example.org/l" }),
     { message: { url: "https://example.org/l" }, note: "" }],
    ["a selection's message", () => c.messageFor({ kind: "selection", text: "chosen\nwords", pageUrl: page }),
     { message: { text: "chosen\nwords", url: page }, note: "" }],
    ["a selection without a page", () => c.messageFor({ kind: "selection", text: "chosen", pageUrl: "" }),
     { message: { text: "chosen" }, note: "" }],
    ["an image's message: its bytes in base64",
     () => c.messageFor({ kind: "image", srcUrl: "https://example.org/i.png", pageUrl: page }, fetched("image/png")),
     { message: { image: { type: "public.png", base64: "iVBORwD/EA==" } }, note: "" }],
    ["an image that goes as its link, saying why",
     () => c.messageFor({ kind: "image", srcUrl: "https://example.org/i.bmp", pageUrl: page }, fetched("image/bmp")),
     { message: { url: "https://example.org/i.bmp" },
       note: "The image was shared as its link: its type image/bmp is not one shared as an image." }],

    // Base64 as the host reads it, across the pieces it is made in.
    ["base64 of nothing", () => c.base64Of(new Uint8Array(0)), ""],
    ["base64 of one, two and three bytes", () => ["f", "fo", "foo"].map((t) => c.base64Of(new TextEncoder().encode(t))),
     ["Zg==", "Zm8=", "Zm9v"]],
    ["base64 across a piece's end", () => c.base64Of(new Uint8Array(0x8001).fill(0xff)).slice(-8), "////////"],

    // What the user is told.
    ["handed off", () => c.noticeFor({ outcome: "handedOff", message: "Handed off a link" }, undefined, ""),
     { title: "Shared with Zarvo", message: "Handed off a link", badge: "" }],
    ["handed off, the image as its link",
     () => c.noticeFor({ outcome: "handedOff", message: "Handed off a link" }, undefined, "The image was shared as its link: it is empty."),
     { title: "Shared with Zarvo", message: "Handed off a link. The image was shared as its link: it is empty.", badge: "~" }],
    ["handed off with losses", () => c.noticeFor({ outcome: "handedOffWithLosses", message: "Handed off an image, but not whole: x" }),
     { title: "Shared with Zarvo, not whole", message: "Handed off an image, but not whole: x", badge: "~" }],
    ...["refused", "notHandedOff", "timedOut", "failed"].map((outcome) => [
      `${outcome}: the host's reason`, () => c.noticeFor({ outcome, message: `why ${outcome}` }),
      { title: "Not shared with Zarvo", message: `why ${outcome}`, badge: "!" }]),
    ["an answer that is none of those", () => c.noticeFor({ outcome: "other" }),
     { title: "Not shared with Zarvo", message: "The Zarvo Share host gave no answer it should", badge: "!" }],
    ["no host installed", () => c.noticeFor(undefined, new Error("Specified native messaging host not found.")),
     { title: "Not shared with Zarvo",
       message: "The Zarvo Share host is not installed: install the zarvo-share package (sudo apt install ./zarvo-share_*.deb), then share again.",
       badge: "!" }],
    ["no host installed, as Firefox says it", () => c.noticeFor(undefined, new Error("No such native application zarvo.share")).message,
     "The Zarvo Share host is not installed: install the zarvo-share package (sudo apt install ./zarvo-share_*.deb), then share again."],
    ["a host that ended", () => c.noticeFor(undefined, new Error("Native host has exited.")),
     { title: "Not shared with Zarvo", message: "The Zarvo Share host failed: Native host has exited.", badge: "!" }],
  ];

  const failures = [];
  for (const [name, run, expected] of cases) {
    let got;
    try {
      got = run();
    } catch (error) {
      got = `threw ${error}`;
    }
    if (JSON.stringify(got) !== JSON.stringify(expected)) failures.push({ name, got, expected });
  }
  return { count: cases.length, failures };
})();
