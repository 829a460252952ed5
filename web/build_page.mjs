// Makes the one-file page: web/page.html with its style, the zip library
// (its licence before it), the converter's module (libdeflate's licence
// before it, which the module holds) and the page's script put
// in place of its @STYLE@, @FFLATE@, @MODULE@ and @SCRIPT@ comments, our
// licence in place of @LICENCE@, and @VERSION@ filled.
//   node web/build_page.mjs MODULE_JS FFLATE_UMD_JS VERSION OUTPUT_HTML LIBDEFLATE_COPYRIGHT
import { readFileSync, writeFileSync, mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const [modulePath, fflatePath, version, output, libdeflateCopyright] = process.argv.slice(2);
if (!libdeflateCopyright) {
  console.error('usage: node build_page.mjs MODULE_JS FFLATE_UMD_JS VERSION OUTPUT_HTML LIBDEFLATE_COPYRIGHT');
  process.exit(2);
}
const here = dirname(fileURLToPath(import.meta.url));
const read = (path) => readFileSync(path, 'utf8');

// Text inside <script> or <style> ends at the first "</script" or
// "</style", whatever the letter case: none may hold one.
function inline(text, what) {
  if (/<\/(script|style)/i.test(text)) throw new Error(`${what} holds a closing tag and cannot be inlined`);
  return text;
}

// A licence as a comment: in HTML no "--" may stand in one, in script no "*/".
function licence(path, mark) {
  const text = read(path).trimEnd();
  if (text.includes(mark)) throw new Error(`${path} holds ${mark}`);
  return text;
}
const fflateLicence = licence(join(dirname(fflatePath), '..', 'LICENSE'), '*/');
const libdeflateLicence = licence(libdeflateCopyright, '*/');

const parts = {
  '/* @STYLE@ */': inline(read(join(here, 'page.css')), 'page.css'),
  '/* @FFLATE@ */': inline(`/* fflate, which makes the zip files:\n\n${fflateLicence}\n*/\n${read(fflatePath)}`, fflatePath),
  '/* @MODULE@ */': inline(`/* libdeflate, which compresses the PNG images (Debian's copyright file):\n\n${libdeflateLicence}\n*/\n${read(modulePath)}`, modulePath),
  '/* @SCRIPT@ */': inline(read(join(here, 'page.js')), 'page.js'),
  '@LICENCE@': licence(join(here, '..', 'LICENSE'), '--'),
  '@VERSION@': version,
};
let page = read(join(here, 'page.html'));
for (const [marker, text] of Object.entries(parts)) {
  if (!page.includes(marker)) throw new Error(`page.html lacks ${marker}`);
  page = page.split(marker).join(text);
}
mkdirSync(dirname(output), { recursive: true });
writeFileSync(output, page);
