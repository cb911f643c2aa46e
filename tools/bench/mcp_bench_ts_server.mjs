// The reference for the MCP benchmark: a minimal TypeScript SDK server with
// the same one tool, sending each command line as one OSC message over UDP.
// Benchmark-only; not part of the product.
import dgram from 'node:dgram';

import { McpServer } from '@modelcontextprotocol/sdk/server/mcp.js';
import { StdioServerTransport } from '@modelcontextprotocol/sdk/server/stdio.js';
import { z } from 'zod';

const host = process.env.MA3_OSC_HOST || '127.0.0.1';
const port = Number(process.env.MA3_OSC_PORT) || 8000;
const pad = (b) => Buffer.concat([b, Buffer.alloc(4 - (b.length % 4))]);
const osc = (line) => Buffer.concat([pad(Buffer.from('/cmd')), pad(Buffer.from(',s')), pad(Buffer.from(line, 'utf8'))]);

const server = new McpServer({ name: 'ts-reference', version: '1.0.0' });
server.tool('ma3_cmd', 'Raw command lines.', { commands: z.array(z.string()).min(1), confirm: z.boolean().optional() },
  async ({ commands }) => {
    for (const c of commands) {
      const sock = dgram.createSocket('udp4');
      await new Promise((resolve, reject) => sock.send(osc(c), port, host, (e) => (e ? reject(e) : resolve())));
      sock.close();
    }
    return { content: [{ type: 'text', text: `Sent ${commands.length} command(s) via /cmd -> ${host}:${port}.` }] };
  });
await server.connect(new StdioServerTransport());
