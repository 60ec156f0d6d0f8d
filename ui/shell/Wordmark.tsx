// The product wordmark: "ZEL" in the display face, with the colour strip below.
export type WordmarkSize = "tiny" | "default" | "large" | "superlarge";

const SIZES: Record<WordmarkSize, { font: string; spacing: string; pad: number; strip: number }> = {
  tiny: { font: "1rem", spacing: "0.16em", pad: 2, strip: 4 },
  default: { font: "2.25rem", spacing: "0.2em", pad: 6, strip: 6 },
  large: { font: "3.75rem", spacing: "0.22em", pad: 8, strip: 8 },
  superlarge: { font: "6rem", spacing: "0.24em", pad: 10, strip: 10 },
};

export function Wordmark({ size = "default", showBars = true }: { size?: WordmarkSize; showBars?: boolean }) {
  const s = SIZES[size];
  return (
    <span className="inline-flex flex-col items-stretch" aria-label="ZEL" role="img">
      <span
        className="flex text-white"
        style={{ fontFamily: "SharpSansBold, sans-serif", fontWeight: 900, fontSize: s.font, letterSpacing: s.spacing, textShadow: "0 0 12px rgba(255,255,255,0.45)" }}
        aria-hidden="true"
      >
        {"ZEL".split("").map((c, i) => (
          <span key={i} style={{ padding: `0 ${s.pad}px` }}>
            {c}
          </span>
        ))}
      </span>
      {showBars && (
        <span className="flex overflow-hidden rounded-full" style={{ height: s.strip }} aria-hidden="true">
          <span style={{ width: "18%", background: "#1B2A4A" }} />
          <span style={{ width: "38%", background: "#1B2A4A", opacity: 0.9 }} />
          <span style={{ width: "20%", background: "#8B1C2C" }} />
          <span style={{ flex: 1, background: "#1B4B3C" }} />
        </span>
      )}
    </span>
  );
}
