// The slices' actions as each slice sees the others': every slice is made with this object,
// filled in once all are made, and reads from it only when an action runs.
import type { DeliveryParts } from "./delivery";
import type { DocumentsParts } from "./documents";
import type { MailParts } from "./mail";
import type { Notices } from "./notices";
import type { SessionParts } from "./session";

export interface Parts {
  notices: Notices;
  session: SessionParts;
  documents: DocumentsParts;
  mail: MailParts;
  delivery: DeliveryParts;
}
