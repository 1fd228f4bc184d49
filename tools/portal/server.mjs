#!/usr/bin/env node
// Starts the portal stand-in on the loopback address.
//   node server.mjs [--port N] [--host 127.0.0.1] [--smtp HOST:PORT:SECURITY] [--webdav URL]
// The port also comes from MIROVANE_PORTAL_PORT (default 8787; 0 picks a free one). The line
// "listening on http://HOST:PORT" on standard output tells the address once it is ready.
// --smtp (or MIROVANE_PORTAL_SMTP), e.g. 127.0.0.1:2587:starttls, names that mail submission
// server in the account's services; security is starttls, tls or none.
// --webdav (or MIROVANE_PORTAL_WEBDAV), e.g. https://127.0.0.1:8443/dav/demo/, names that
// WebDAV folder as the account's file storage.
import { parseArgs } from "node:util";
import { createPortal, demoAccount, parseSubmission, parseWebdav } from "./portal.mjs";

const { values } = parseArgs({
  options: {
    port: { type: "string", default: process.env.MIROVANE_PORTAL_PORT ?? "8787" },
    host: { type: "string", default: process.env.MIROVANE_PORTAL_HOST ?? "127.0.0.1" },
    smtp: { type: "string", default: process.env.MIROVANE_PORTAL_SMTP ?? "" },
    webdav: { type: "string", default: process.env.MIROVANE_PORTAL_WEBDAV ?? "" },
  },
});

const port = Number(values.port);
if (!Number.isInteger(port) || port < 0 || port > 65535) {
  console.error(`portal: invalid port ${values.port}`);
  process.exit(2);
}

let submission = null;
if (values.smtp !== "") {
  try {
    submission = parseSubmission(values.smtp);
  } catch (failure) {
    console.error(`portal: --smtp ${failure.message}`);
    process.exit(2);
  }
}

let webdav = null;
if (values.webdav !== "") {
  try {
    webdav = parseWebdav(values.webdav);
  } catch (failure) {
    console.error(`portal: --webdav ${failure.message}`);
    process.exit(2);
  }
}

const { server } = createPortal({ submission, webdav });
server.on("error", (failure) => {
  console.error(`portal: ${failure.message}`);
  process.exit(1);
});
server.listen(port, values.host, () => {
  const address = server.address();
  console.log(`Mirovane portal stand-in listening on http://${values.host}:${address.port}`);
  console.log(`Demo sign-in: ${demoAccount.email} / ${demoAccount.password}`);
  if (submission) {
    console.log(`Mail submission server: ${submission.host}:${submission.port} (${submission.security}), user ${demoAccount.email}`);
  }
  if (webdav) console.log(`File storage (WebDAV): ${webdav}, user ${demoAccount.email}`);
});

for (const signal of ["SIGINT", "SIGTERM"]) {
  process.on(signal, () => {
    server.close(() => process.exit(0));
    server.closeAllConnections();
  });
}
