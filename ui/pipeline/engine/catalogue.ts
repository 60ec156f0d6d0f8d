// The steps by id: each catalogue entry's name and types with the function that runs it.
import { STEP_CATALOGUE } from "../recipes";
import type { AudioLocation, StepInput } from "../records";
import {
  activityToLocation,
  mixLocation,
  runActivityScanner,
  runAudioToMp3,
  runChunker,
  runManifestAdapter,
  runVolumeAnalysis,
} from "./audioSteps";
import { guarded, type RunContext, type StepDefinition } from "./context";
import { runChunkedTranscription, WhisperXTranscriptionStep } from "./whisperx";
import { runChannelAssignment, runSaveTranscript, runSpeakerSummary } from "./wordSteps";

type Body = StepDefinition["run"];

const bodies: Record<string, Body> = {
  "multi-trm-channel-chunker": (i) => runChunker(i),
  "chunk-manifest-to-channel-split-adapter": (i) => runManifestAdapter(i),
  "channel-volume-analysis": (i, c) => runVolumeAnalysis(i, c),
  "channel-split-to-audio-location-adapter": (i) => mixLocation(i, false),
  "channel-split-to-audio-location-full": (i) => mixLocation(i, true),
  "audio-activity-scanner": (i, c) => runActivityScanner(i, c),
  "activity-to-audio-location-adapter": (i) => activityToLocation(i, false),
  "activity-to-audio-location-full": (i) => activityToLocation(i, true),
  "whisperx-transcription-chunked": (i, c) => runChunkedTranscription(i as StepInput<AudioLocation>, c),
  "whisperx-transcription": (i, c) => new WhisperXTranscriptionStep().run(i as StepInput<AudioLocation>, c),
  "speaker-summary": (i) => runSpeakerSummary(i),
  "channel-based-speaker-assignment": (i, c) => runChannelAssignment(i, c),
  "save-transcript": (i, c) => runSaveTranscript(i, c),
  "audio-to-mp3": (i, c) => runAudioToMp3(i, c),
};

export const STEPS: ReadonlyMap<string, StepDefinition> = new Map(
  STEP_CATALOGUE.map((info) => {
    const body = bodies[info.id];
    const def: StepDefinition = { ...info, run: (input: StepInput<unknown>, ctx: RunContext) => guarded(() => body(input, ctx)) };
    return [info.id, def];
  }),
);
