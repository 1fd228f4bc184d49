#!/usr/bin/env node
// Starts the portal stand-in on the loopback address.
//   node server.mjs [--port N] [--host 127.0.0.1]
// The port also comes from MIROVANE_PORTAL_PORT (default 8787; 0 picks a free one). The line
// "listening on http://HOST:PORT" on standard output tells the address once it is ready.
import { parseArgs } from "node:util";
import { createPortal, demoAccount } from "./portal.mjs";

const { values } = parseArgs({
  options: {
    port: { type: "string", default: process.env.MIROVANE_PORTAL_PORT ?? "8787" },
    host: { type: "string", default: process.env.MIROVANE_PORTAL_HOST ?? "127.0.0.1" },
  },
});

const port = Number(values.port);
if (!Number.isInteger(port) || port < 0 || port > 65535) {
  console.error(`portal: invalid port ${values.port}`);
  process.exit(2);
}

const { server } = createPortal();
server.on("error", (failure) => {
  console.error(`portal: ${failure.message}`);
  process.exit(1);
});
server.listen(port, values.host, () => {
  const address = server.address();
  console.log(`Mirovane portal stand-in listening on http://${values.host}:${address.port}`);
  console.log(`Demo sign-in: ${demoAccount.email} / ${demoAccount.password}`);
});

for (const signal of ["SIGINT", "SIGTERM"]) {
  process.on(signal, () => {
    server.close(() => process.exit(0));
    server.closeAllConnections();
  });
}
