// The dialog that asks how chosen or dropped files are processed: open the side file, import with
// subtitles, transcribe (with optional channel boosts), or listen only.
import { useEffect, useMemo, useState } from "react";
import { probeAdjacentZelData } from "../api/packages";
import { audioIntakePaths, findSubtitlePair, isTrmPath, type SubtitlePair } from "./fileKinds";
import { TEXT } from "./texts";

export type ProcessChoice = "open-with-zel-data" | "import-with-subtitles" | "default-transcription" | "audio-only";

export interface ProcessChoiceOptions {
  audioPath?: string;
  subtitlePath?: string;
  channelBoosts?: number[];
  copySourceAudioToLibrary?: true;
}

export interface ProcessChoiceDialogProps {
  isOpen: boolean;
  onClose: () => void;
  onSelect: (choice: ProcessChoice, options: ProcessChoiceOptions) => void | Promise<void>;
  filePaths?: string[];
}

const DEFAULT_BOOSTS = [100, 100, 100, 100];

const twoFrames = () =>
  new Promise<void>((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve())));

export function ProcessChoiceDialog({ isOpen, onClose, onSelect, filePaths }: ProcessChoiceDialogProps) {
  const [boosts, setBoosts] = useState<number[]>(DEFAULT_BOOSTS);
  const [boostOpen, setBoostOpen] = useState(false);
  const [copyToLibrary, setCopyToLibrary] = useState(false);
  const [sideFileAudio, setSideFileAudio] = useState<string | null>(null);
  const paths = useMemo(() => filePaths ?? [], [filePaths]);
  const pathsKey = paths.join("|");

  useEffect(() => {
    if (!isOpen) return;
    setBoosts(DEFAULT_BOOSTS);
    setBoostOpen(false);
    setCopyToLibrary(false);
  }, [isOpen]);

  useEffect(() => {
    let current = true;
    if (paths.length === 0) {
      setSideFileAudio(null);
      return;
    }
    void (async () => {
      await twoFrames();
      const audio = audioIntakePaths(paths);
      if (!current || audio.length === 0) return;
      try {
        const found = await probeAdjacentZelData(audio);
        if (current) setSideFileAudio(found);
      } catch {
        if (current) setSideFileAudio(null);
      }
    })();
    return () => {
      current = false;
    };
    // The key stands for the paths: a new array with the same paths is no change.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [pathsKey]);

  if (!isOpen) return null;

  const hasTrm = paths.some(isTrmPath);
  const pair: SubtitlePair | null = findSubtitlePair(paths);
  const several = paths.length > 1;
  const copyFlag = copyToLibrary ? { copySourceAudioToLibrary: true as const } : {};
  const boosted = boosts.some((b) => b !== 100);

  const close = () => {
    setBoosts(DEFAULT_BOOSTS);
    setBoostOpen(false);
    setCopyToLibrary(false);
    onClose();
  };
  const choose = (choice: ProcessChoice, options: ProcessChoiceOptions) => {
    try {
      void Promise.resolve(onSelect(choice, options)).catch((e) => console.error(e));
    } catch (e) {
      console.error(e);
    }
    close();
  };

  let lead: string;
  if (hasTrm && paths.length === 1)
    lead = "TRM 4-channel file detected. Will split channels, transcribe combined mix, then enable per-channel control and recheck.";
  else if (hasTrm) lead = TEXT.dialogTrmTip;
  else
    lead =
      "Transcription uses the standard pipeline (activity scan, WhisperX, word-level timings). Optional channel boosts apply before processing when you expand the section below.";

  const transcribeHint =
    hasTrm && several
      ? "Standard pipeline: 4ch split per TRM, join, transcribe combined mix, per-channel controls and recheck."
      : hasTrm
        ? TEXT.dialogTrmOneHint
        : TEXT.dialogStandardHint;

  const choiceButton = "w-full rounded-lg border p-3 text-left hover:bg-muted";

  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/40" data-dialog="process-choice">
      <div role="dialog" aria-modal="true" aria-labelledby="process-choice-title" className="w-[34rem] max-w-[95vw] rounded-lg bg-white p-5 shadow-xl dark:bg-neutral-900">
        <div className="mb-3 flex items-center justify-between">
          <h2 id="process-choice-title" className="text-lg font-semibold">
            How would you like to process?
          </h2>
          <button type="button" aria-label="Close" onClick={close} className="rounded px-2 text-lg">
            {TEXT.close}
          </button>
        </div>
        {several && <p className="mb-2 text-sm">{`Joining ${paths.length} files into one transcript.`}</p>}
        <p className="mb-3 text-sm text-muted-foreground">{lead}</p>
        <label className="mb-3 flex items-start gap-2 text-sm">
          <input type="checkbox" checked={copyToLibrary} onChange={(e) => setCopyToLibrary(e.target.checked)} />
          <span>
            <span className="font-medium">Keep a copy in the Zel library folder</span>
            <span className="block text-xs text-muted-foreground">
              Copies the primary file into Application Support so playback survives if the original moves or is deleted (uses more disk
              space).
            </span>
          </span>
        </label>
        <div className="space-y-2">
          {sideFileAudio && (
            <button type="button" className={choiceButton} onClick={() => choose("open-with-zel-data", { audioPath: sideFileAudio })}>
              <span className="block font-medium">Open with existing transcript</span>
              <span className="block text-xs text-muted-foreground">
                A .zel file was found next to this audio (legacy .zel.json also works) - open it and continue editing
              </span>
            </button>
          )}
          {pair && (
            <button type="button" className={choiceButton} onClick={() => choose("import-with-subtitles", { ...pair })}>
              <span className="block font-medium">Import with subtitles</span>
              <span className="block text-xs text-muted-foreground">{TEXT.dialogSubtitlesHint}</span>
            </button>
          )}
          {
            <div>
              <button
                type="button"
                className={`${choiceButton} ${hasTrm ? "border-indigo-400 bg-indigo-50 dark:bg-indigo-950" : "border-blue-400 bg-blue-50 dark:bg-blue-950"}`}
                onClick={() =>
                  choose("default-transcription", {
                    ...(boosted ? { audioPath: "", channelBoosts: boosts.map((b) => b / 100) } : {}),
                    ...copyFlag,
                  })
                }
              >
                <span className="block font-medium">Transcribe</span>
                <span className="block text-xs text-muted-foreground">{transcribeHint}</span>
              </button>
              <button type="button" className="mt-1 text-xs underline" aria-expanded={boostOpen} onClick={() => setBoostOpen((v) => !v)}>
                Optional: channel volume boost (pre-mix before transcription)
              </button>
              {boostOpen && (
                <div className="mt-2 rounded border p-2 text-xs">
                  <p className="mb-2">Boost quiet channels before transcription. Values apply when you click Transcribe above.</p>
                  {boosts.map((b, i) => (
                    <label key={i} className="flex items-center gap-2">
                      <span className="w-10">{`Ch ${i + 1}`}</span>
                      <input
                        type="range"
                        min={0}
                        max={400}
                        step={10}
                        value={b}
                        aria-label={`Ch ${i + 1}`}
                        onChange={(e) => setBoosts((prev) => prev.map((v, k) => (k === i ? Number(e.target.value) : v)))}
                      />
                      <span className={b !== 100 ? "font-semibold text-amber-600" : ""}>{`${b}%`}</span>
                    </label>
                  ))}
                  {boosted && (
                    <button type="button" className="mt-1 underline" onClick={() => setBoosts(DEFAULT_BOOSTS)}>
                      Reset all to 100%
                    </button>
                  )}
                </div>
              )}
            </div>
          }
          <button type="button" className={choiceButton} onClick={() => choose("audio-only", { ...copyFlag })}>
            <span className="block font-medium">Listen only</span>
            <span className="block text-xs text-muted-foreground">Import and play the audio without transcription (audio player mode)</span>
          </button>
        </div>
      </div>
    </div>
  );
}
