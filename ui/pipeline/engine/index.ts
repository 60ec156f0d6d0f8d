// The part of the pipelines loaded on first use: the runner, the steps and speech recognition.
export { executeTranscriptionRecipe, recipeWaves, type RecipeRunResult } from "./runner";
export { STEPS } from "./catalogue";
export { WhisperXTranscriptionStep, createStepInput, wordsFromWhisperxOutput } from "./whisperx";
