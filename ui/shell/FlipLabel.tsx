// A small pill whose text turns over about the horizontal axis when it changes.
import { AnimatePresence, motion } from "motion/react";

export function FlipLabel({ text, className = "", delay = 0 }: { text: string; className?: string; delay?: number }) {
  const shown = text.trim() || "—";
  return (
    <span
      title={shown}
      className={`relative inline-flex overflow-hidden rounded-full border border-white/15 px-2 py-0.5 font-mono text-[10px] uppercase tracking-wide ${className}`}
      style={{ perspective: 400 }}
    >
      <span className="pointer-events-none absolute inset-x-0 top-1/2 h-px bg-white/10" aria-hidden="true" />
      <AnimatePresence mode="wait" initial={false}>
        <motion.span
          key={shown}
          initial={{ rotateX: -90, opacity: 0.25, y: -4 }}
          animate={{ rotateX: 0, opacity: 1, y: 0 }}
          exit={{ rotateX: 90, opacity: 0, y: 4 }}
          transition={{ duration: 0.42, ease: [0.22, 1, 0.36, 1], delay: delay / 1000 }}
          className="inline-block"
        >
          {shown}
        </motion.span>
      </AnimatePresence>
    </span>
  );
}
