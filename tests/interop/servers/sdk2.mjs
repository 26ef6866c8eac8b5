// The receive tool on the official SDK v2 (@modelcontextprotocol/server),
// served on node:http through @modelcontextprotocol/node: stateless, one
// server instance per request. Modes: json, sse.
import { createServer } from 'node:http';
import { toNodeHandler } from '@modelcontextprotocol/node';
import { createMcpHandler, McpServer, OAuthError, OAuthErrorCode, requireBearerAuth } from '@modelcontextprotocol/server';
import { receive, receiveArguments, serve, serverOptions, toolResult, verifyToken, waitingNotification } from '../receive.mjs';

const options = serverOptions();

function receiveServer() {
  const server = new McpServer({ name: 'interop-sdk2', version: '1.0.0' }, { capabilities: { logging: {} } });
  server.registerTool('receive', { inputSchema: receiveArguments }, async (args, ctx) =>
    toolResult(await receive(args, {
      signal: ctx.mcpReq.signal,
      notify: options.chatty ? () => ctx.mcpReq.notify(waitingNotification) : undefined,
    })));
  return server;
}

const handler = createMcpHandler(receiveServer, {
  legacy: 'reject',
  responseMode: options.mode,
  keepAliveMs: options.chatty ? 100 : 0,
});

let gate = null;
if (options.token !== undefined) {
  gate = requireBearerAuth({
    verifier: {
      async verifyAccessToken(token) {
        const info = verifyToken(token, options.token);
        if (!info) throw new OAuthError(OAuthErrorCode.InvalidToken, 'unknown token');
        return info;
      },
    },
  });
}

const guarded = {
  async fetch(request, requestOptions) {
    if (!gate) return handler.fetch(request, requestOptions);
    const authInfo = await gate(request);
    if (authInfo instanceof Response) return authInfo;
    return handler.fetch(request, { ...requestOptions, authInfo });
  },
};

const http = createServer(toNodeHandler(guarded));
http.listen(0, '127.0.0.1', () => serve(http.address().port));
