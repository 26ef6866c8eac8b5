// The receive tool on the official SDK 1.x (@modelcontextprotocol/sdk) with
// Express: stateless, one server and transport per request. Modes: json, sse,
// sse-resumable (an event store, so each stream opens with a priming event).
import { McpServer } from '@modelcontextprotocol/sdk/server/mcp.js';
import { StreamableHTTPServerTransport } from '@modelcontextprotocol/sdk/server/streamableHttp.js';
import { createMcpExpressApp } from '@modelcontextprotocol/sdk/server/express.js';
import { requireBearerAuth } from '@modelcontextprotocol/sdk/server/auth/middleware/bearerAuth.js';
import { InvalidTokenError } from '@modelcontextprotocol/sdk/server/auth/errors.js';
import { InMemoryEventStore } from '@modelcontextprotocol/sdk/examples/shared/inMemoryEventStore.js';
import { SUPPORTED_PROTOCOL_VERSIONS } from '@modelcontextprotocol/sdk/types.js';
import { receive, receiveArguments, serve, serverOptions, toolResult, verifyToken, waitingNotification } from '../receive.mjs';

const options = serverOptions();

// The one line an SDK 1.x server needs to accept the client's protocol version.
if (!options.stock) SUPPORTED_PROTOCOL_VERSIONS.push('2026-07-28');

function receiveServer() {
  const server = new McpServer({ name: 'interop-sdk1', version: '1.0.0' }, { capabilities: { logging: {} } });
  server.registerTool('receive', { inputSchema: receiveArguments }, async (args, extra) =>
    toolResult(await receive(args, {
      signal: extra.signal,
      notify: options.chatty ? () => extra.sendNotification(waitingNotification) : undefined,
    })));
  return server;
}

const app = createMcpExpressApp({ host: '127.0.0.1' });
const handlers = [];
if (options.token !== undefined) {
  handlers.push(requireBearerAuth({
    verifier: {
      async verifyAccessToken(token) {
        const info = verifyToken(token, options.token);
        if (!info) throw new InvalidTokenError('unknown token');
        return info;
      },
    },
  }));
}
handlers.push(async (req, res) => {
  const server = receiveServer();
  const transport = new StreamableHTTPServerTransport({
    sessionIdGenerator: undefined,
    enableJsonResponse: options.mode === 'json',
    eventStore: options.mode === 'sse-resumable' ? new InMemoryEventStore() : undefined,
    keepAliveMs: options.chatty ? 100 : 0,
  });
  res.on('close', () => {
    transport.close();
    server.close();
  });
  await server.connect(transport);
  await transport.handleRequest(req, res, req.body);
});
app.post('/mcp', ...handlers);

const http = app.listen(0, '127.0.0.1', () => serve(http.address().port));
