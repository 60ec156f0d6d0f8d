// What happens after the process-choice dialog: picking files, the optional channel-boost remix,
// creating the transcript and running its recipe in the background, for the library and for drops.
import { remixWithChannelBoosts } from "../api/audio";
import { errorText } from "../api/bridge";
import { selectFiles } from "../api/files";
import { processAudioFiles } from "../api/intake";
import { getUserSettings } from "../api/settings";
import { getTranscript, updateTranscriptError, updateTranscriptStatus } from "../api/transcripts";
import { nextPaint } from "../lib/nextPaint";
import { buildRecipeRequest, executeTranscriptionRecipe } from "../pipeline";
import { audioIntakePaths, findSubtitlePair } from "./fileKinds";
import { importWithSubtitles, openWithZelData, audioLocationFromPath } from "./importFiles";
import { isFinishedStatus } from "./progress";
import type { ProcessChoice, ProcessChoiceOptions } from "./ProcessChoiceDialog";

const BOOST_FAILED_BANNER = "Failed to apply channel volume boosts. Proceeding with original audio.";

const NEW_METADATA = () => ({ knownSpeakers: [] as string[] });

/** The paths with the first audio path replaced by its boosted remix; false when the remix failed. */
async function applyBoosts(paths: string[], options: ProcessChoiceOptions): Promise<{ paths: string[]; failed: boolean }> {
  const gains = options.channelBoosts;
  if (!gains || !gains.some((g) => g !== 1)) return { paths, failed: false };
  const index = paths.findIndex((p) => audioIntakePaths([p]).length > 0);
  if (index < 0) return { paths, failed: false };
  console.log("Applying channel boosts before transcription:", gains);
  try {
    const remixed = await remixWithChannelBoosts(paths[index], gains);
    return { paths: paths.map((p, i) => (i === index ? remixed : p)), failed: false };
  } catch (e) {
    console.error("Channel boost remix failed:", e);
    return { paths, failed: true };
  }
}

/** A run that failed before the runner recorded its outcome must not leave the transcript working. */
async function recordRunFailure(id: string, error: unknown): Promise<void> {
  console.error("Recipe execution failed:", error);
  try {
    const t = await getTranscript(id);
    if (t && isFinishedStatus(t.status)) return;
  } catch {
    // Unknown state: record the failure anyway.
  }
  try {
    await updateTranscriptError(id, errorText(error));
  } catch (e) {
    console.error("Recipe execution failed:", e);
  }
}

/** Creates the transcript for the audio paths and starts its recipe without waiting for it. */
export async function startTranscription(audioPaths: string[], copy: boolean): Promise<string | null> {
  if (audioPaths.length === 0) return null;
  const locations = audioPaths.map(audioLocationFromPath);
  const id = await processAudioFiles({
    files: audioPaths,
    metadata: NEW_METADATA(),
    copySourceAudioToLibrary: copy,
    skipTrmBackgroundSplit: true,
  });
  await updateTranscriptStatus(id, "PROCESSING");
  await nextPaint();
  void (async () => {
    try {
      let recipeId = "default-transcription";
      try {
        const settings = await getUserSettings<{ defaultRecipeId?: string | null }>();
        if (settings && settings.defaultRecipeId !== undefined && settings.defaultRecipeId !== null) recipeId = settings.defaultRecipeId;
      } catch {
        // Without settings the default recipe runs.
      }
      const request = await buildRecipeRequest(recipeId, locations, id);
      await executeTranscriptionRecipe(request);
    } catch (e) {
      await recordRunFailure(id, e);
    }
  })();
  return id;
}

export interface LibraryIntakeHost {
  setBanner(text: string | null): void;
  reload(): void;
}

/** "Upload Files": the dialog was opened without paths, so only transcription or listening apply. */
export async function runLibraryIntake(choice: ProcessChoice, options: ProcessChoiceOptions, host: LibraryIntakeHost): Promise<void> {
  let picked: string[];
  try {
    picked = (await selectFiles()) ?? [];
  } catch {
    return;
  }
  if (picked.length === 0) return;
  const copy = options.copySourceAudioToLibrary === true;
  try {
    if (choice === "audio-only") {
      const audio = audioIntakePaths(picked);
      if (audio.length === 0) return;
      await nextPaint();
      await processAudioFiles({ files: audio, metadata: NEW_METADATA(), copySourceAudioToLibrary: copy });
      host.reload();
      return;
    }
    if (choice !== "default-transcription") return;
    const boosted = await applyBoosts(picked, options);
    if (boosted.failed) host.setBanner(BOOST_FAILED_BANNER);
    await nextPaint();
    const id = await startTranscription(audioIntakePaths(boosted.paths), copy);
    if (id !== null) setTimeout(() => host.reload(), 0);
  } catch {
    // Intake failures show up (or not) in the list.
  }
}

/** A choice made for dropped files (the dialog has closed itself). */
export async function runDropIntake(choice: ProcessChoice, options: ProcessChoiceOptions, dropped: string[]): Promise<void> {
  try {
    if (dropped.length === 0 && choice !== "import-with-subtitles" && choice !== "open-with-zel-data") return;
    const copy = options.copySourceAudioToLibrary === true;
    switch (choice) {
      case "open-with-zel-data":
        if (!options.audioPath) return;
        await nextPaint();
        await openWithZelData(options.audioPath);
        return;
      case "import-with-subtitles": {
        const pair =
          options.audioPath && options.subtitlePath
            ? { audioPath: options.audioPath, subtitlePath: options.subtitlePath }
            : findSubtitlePair(dropped);
        if (!pair) return;
        await nextPaint();
        await importWithSubtitles(pair.audioPath, pair.subtitlePath);
        return;
      }
      case "audio-only": {
        const audio = audioIntakePaths(dropped);
        if (audio.length === 0) return;
        await nextPaint();
        await processAudioFiles({ files: audio, metadata: NEW_METADATA(), copySourceAudioToLibrary: copy });
        return;
      }
      case "default-transcription": {
        const boosted = await applyBoosts(dropped, options);
        await nextPaint();
        await startTranscription(audioIntakePaths(boosted.paths), copy);
        return;
      }
    }
  } catch (e) {
    console.error("Failed to process dropped files:", e);
  }
}
