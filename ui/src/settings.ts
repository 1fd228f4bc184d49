// Values fixed when the interface is built (see vite.config.ts).
declare const __MIROVANE_PORTAL_URL__: string;
declare const __MIROVANE_TEAM_ADDRESS__: string;
declare const __MIROVANE_SIGNIN_PLACEHOLDER__: string;

/** The vendor's cloud portal, prefilled in the sign-in form. */
export const defaultPortalUrl: string = __MIROVANE_PORTAL_URL__;
/** The team address: the compose form's default recipient. */
export const defaultRecipient: string = __MIROVANE_TEAM_ADDRESS__;
/** Example address shown in the sign-in form's Mirovane ID field. */
export const signinPlaceholder: string = __MIROVANE_SIGNIN_PLACEHOLDER__;

export const appVersion = "0.1.0";
export const productName = "Mirovane Offline Workspace";
