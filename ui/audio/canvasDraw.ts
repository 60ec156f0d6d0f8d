// Canvas strokes shared by the waveform views: the dashed jump-origin marker, the playhead and sizing.
export interface MarkerStyle {
  dash: [number, number];
  lineWidth: number;
  footWidth: number;
  footHeight: number;
}

export function drawMarker(ctx: CanvasRenderingContext2D, x: number, height: number, s: MarkerStyle): void {
  ctx.save();
  ctx.setLineDash?.(s.dash);
  ctx.strokeStyle = "rgba(167,139,250,0.85)";
  ctx.lineWidth = s.lineWidth;
  ctx.beginPath();
  ctx.moveTo(x, 0);
  ctx.lineTo(x, height);
  ctx.stroke();
  ctx.restore();
  ctx.fillStyle = "#c4b5fd";
  ctx.fillRect(x - s.footWidth / 2, height - s.footHeight, s.footWidth, s.footHeight);
}

export function drawPlayhead(ctx: CanvasRenderingContext2D, x: number, height: number, glow: string, line: string): void {
  ctx.fillStyle = glow;
  ctx.fillRect(x - 3, 0, 6, height);
  ctx.fillStyle = line;
  ctx.fillRect(x - 1.25, 0, 2.5, height);
  ctx.fillStyle = "#fda4af";
  ctx.fillRect(x - 4, 0, 8, 2);
}

/** Sizes a canvas to CSS width × height at the device's pixel ratio and answers its context scaled to CSS pixels. */
export function scaledContext(c: HTMLCanvasElement, width: number, height: number, ratio: number): CanvasRenderingContext2D | null {
  c.width = Math.floor(width * ratio);
  c.height = Math.floor(height * ratio);
  const ctx = c.getContext("2d");
  ctx?.setTransform(ratio, 0, 0, ratio, 0, 0);
  return ctx;
}
