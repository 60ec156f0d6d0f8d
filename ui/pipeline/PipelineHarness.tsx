// A test-build screen that hands the pipelines' entry points to browser tests, so that they can run a
// recipe in the page and wait for its result, or fire language-model calls side by side.
import { useEffect } from "react";
import { buildRecipeRequest, executeTranscriptionRecipe, formatAsQa } from "./index";

export interface PipelineHarnessApi {
  buildRecipeRequest: typeof buildRecipeRequest;
  executeTranscriptionRecipe: typeof executeTranscriptionRecipe;
  formatAsQa: typeof formatAsQa;
}

export function PipelineHarness() {
  useEffect(() => {
    window.__pipelineHarness = { buildRecipeRequest, executeTranscriptionRecipe, formatAsQa };
    return () => {
      delete window.__pipelineHarness;
    };
  }, []);
  return <div data-pipeline-harness="" />;
}
