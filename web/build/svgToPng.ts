// Turns the page's SVG artwork into PNG files while the page is built, so that the repository
// keeps only the vector sources.
//
// - `import url from './logo.svg?png=312'` gives the address of a PNG of the SVG rendered 312
//   pixels wide, emitted as a fingerprinted asset and addressed relative to the importing module.
// - The document icon is emitted as `favicon.png` at the root of the output, and index.html gets
//   its icon link.
import { readFile } from 'node:fs/promises';
import { basename } from 'node:path';
import { Resvg } from '@resvg/resvg-js';
import type { Plugin } from 'vite';

const pngQuery = /\?png=(\d+)$/;

export async function renderSvgToPng(svgPath: string, width: number): Promise<Buffer> {
  const svg = await readFile(svgPath);
  const rendered = new Resvg(svg, { fitTo: { mode: 'width', value: width } }).render();
  return rendered.asPng();
}

export interface SvgToPngOptions {
  /** SVG source of the document icon. */
  favicon: string;
  /** Width and height of the document icon in pixels. */
  faviconSize: number;
}

export function svgToPng(options: SvgToPngOptions): Plugin {
  let serving = false;
  const faviconName = 'favicon.png';

  return {
    name: 'kalmira-svg-to-png',
    enforce: 'pre',

    configResolved(config) {
      serving = config.command === 'serve';
    },

    async load(id) {
      const match = pngQuery.exec(id);
      if (!match) return null;
      const svgPath = id.slice(0, match.index);
      this.addWatchFile(svgPath);
      const png = await renderSvgToPng(svgPath, Number(match[1]));
      if (serving) {
        return `export default ${JSON.stringify(`data:image/png;base64,${png.toString('base64')}`)};`;
      }
      const ref = this.emitFile({
        type: 'asset',
        name: basename(svgPath).replace(/\.svg$/, '.png'),
        source: png,
      });
      return `export default import.meta.ROLLUP_FILE_URL_${ref};`;
    },

    transformIndexHtml() {
      return [{ tag: 'link', attrs: { rel: 'icon', href: `./${faviconName}` }, injectTo: 'head' }];
    },

    async generateBundle() {
      this.addWatchFile(options.favicon);
      this.emitFile({
        type: 'asset',
        fileName: faviconName,
        source: await renderSvgToPng(options.favicon, options.faviconSize),
      });
    },

    configureServer(server) {
      server.middlewares.use(`/${faviconName}`, (_req, res, next) => {
        renderSvgToPng(options.favicon, options.faviconSize).then((png) => {
          res.setHeader('Content-Type', 'image/png');
          res.end(png);
        }, next);
      });
    },
  };
}
