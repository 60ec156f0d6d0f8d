// What the card and the preview read of a playhead; the page provides the shared one, tests a small fake.
import { createContext, useContext } from "react";

export interface CardPlayhead {
  currentTime: number;
  seek(time: number, origin?: string): void;
}

const idle: CardPlayhead = { currentTime: NaN, seek: () => {} };

export const CardPlayheadContext = createContext<CardPlayhead>(idle);
export const useCardPlayhead = () => useContext(CardPlayheadContext);
