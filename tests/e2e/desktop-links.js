// Runs inside the desktop window: a link and a frame of another origin must not load in the view.
const a = document.createElement("a");
a.href = "https://example.invalid/page";
document.body.appendChild(a);
a.click();
const f = document.createElement("iframe");
f.src = "https://example.invalid/frame";
document.body.appendChild(f);
await new Promise((r) => setTimeout(r, 1500));
return { href: location.href, frame: f.contentWindow.location.href };
