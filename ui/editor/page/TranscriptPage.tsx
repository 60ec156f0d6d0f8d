// The proofreader screen of "/transcripts/:id".
import { useParams } from "react-router";

export function TranscriptPage() {
  const { id } = useParams();
  return <div data-screen="Proofreader">Loading transcript… {id}</div>;
}
