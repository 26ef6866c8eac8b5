// The receive tool on tmcp with @tmcp/transport-http, served on node:http by
// @hono/node-server. Per-request calls are always answered with an event
// stream, so the only mode is sse.
import { serve as serveFetch } from '@hono/node-server';
import { ZodJsonSchemaAdapter } from '@tmcp/adapter-zod';
import { HttpTransport } from '@tmcp/transport-http';
import { McpServer } from 'tmcp';
import { receive, receiveArguments, serve, serverOptions, toolResult } from '../receive.mjs';

const options = serverOptions();
if (options.mode !== 'sse' || options.token !== undefined || options.chatty) {
  throw new Error('the tmcp server offers the event stream only, without a token or notifications');
}

const server = new McpServer(
  { name: 'interop-tmcp', version: '1.0.0', description: 'receive over tmcp' },
  { adapter: new ZodJsonSchemaAdapter(), capabilities: { tools: {} } },
);
server.tool({ name: 'receive', description: 'waits for a batch', schema: receiveArguments }, async (args) =>
  toolResult(await receive(args, { signal: server.ctx.signal })));

const transport = new HttpTransport(server, { path: '/mcp' });

serveFetch({
  hostname: '127.0.0.1',
  port: 0,
  fetch: async (request) => (await transport.respond(request)) ?? new Response(null, { status: 404 }),
}, (info) => serve(info.port));
