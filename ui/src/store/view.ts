// The view shown and what is typed in each view's Find field, kept while other views show.
import { type FindView, findViews } from "../find";
import type { ViewKey } from "../types";

export interface ViewState {
  shown: ViewKey;
  find: Record<FindView, string>;
}

export const initialView: ViewState = {
  shown: "workspace",
  find: Object.fromEntries(findViews.map((view) => [view, ""])) as Record<FindView, string>,
};
