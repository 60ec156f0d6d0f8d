// The proofreader page with the tools that add their panels to it, loaded together when it opens.
import "../editor/tools/register";
import "../review/pageMount";

export { TranscriptPage } from "../editor/page";
