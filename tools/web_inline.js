// Writes the browser edition as one self-contained page: the template with
// the style sheets and scripts put in its place-holders.
// Usage: node web_inline.js OUT WASM_JS WASM TEMPLATE PAGE_CSS PAGE_JS XTERM_JS XTERM_CSS [MARK=KIND:FILE...]
// Each MARK=KIND:FILE puts FILE in place of the place-holder MARK, as a
// script, a style sheet or base64 (KIND script, style or base64), or as a
// piece of the template (KIND html) that two pages share, whose own
// place-holders are then filled in like the template's.
'use strict';
const fs = require('fs');

// Or: node web_inline.js --parts OUT TEMPLATE MARK=KIND:FILE...  (a page
// made of named parts alone, the explorer's).
const alone = process.argv[2] === '--parts';
const args = process.argv.slice(alone ? 3 : 2);
const [out, wasmJs, wasm, template, pageCss, pageJs, xtermJs, xtermCss, ...more] = alone
  ? [args[0], null, null, args[1], null, null, null, null, ...args.slice(2)] : args;
if (alone ? !template : !xtermCss) {
  console.error('usage: node web_inline.js OUT WASM_JS WASM TEMPLATE PAGE_CSS PAGE_JS XTERM_JS XTERM_CSS [MARK=KIND:FILE...]\n' +
    '       node web_inline.js --parts OUT TEMPLATE MARK=KIND:FILE...');
  process.exit(2);
}
const read = (file) => fs.readFileSync(file, 'utf8');
// Inside a script element only "</script" (in any case) would end it early;
// "<\/" means the same in every string and regular expression.
const script = (file) => read(file).replace(/<\/(script)/gi, '<\\/$1');
const style = (file) => read(file).replace(/<\/(style)/gi, '<\\/$1');

const pieces = {};
const parts = alone ? {} : {
  // Base64 has no '<', so it cannot end its element.
  '@WASM_BASE64@': fs.readFileSync(wasm).toString('base64'),
  '@XTERM_CSS@': style(xtermCss),
  '@PAGE_CSS@': style(pageCss),
  '@XTERM_JS@': script(xtermJs),
  '@WASM_JS@': script(wasmJs),
  '@PAGE_JS@': script(pageJs),
};
for (const part of more) {
  const match = /^(@[A-Z0-9_]+@)=(script|style|base64|html):(.+)$/.exec(part);
  if (!match) throw new Error(`${part}: MARK=KIND:FILE expected`);
  const [, mark, kind, file] = match;
  if (kind === 'html') pieces[mark] = read(file);
  else parts[mark] = kind === 'script' ? script(file) : kind === 'style' ? style(file)
    : fs.readFileSync(file).toString('base64');
}
let page = read(template);
// The pieces first, so that their place-holders are in the page when the
// parts are put in.
for (const [mark, text] of [...Object.entries(pieces), ...Object.entries(parts)]) {
  if (page.split(mark).length !== 2) throw new Error(`${template}: ${mark} must appear once`);
  page = page.replace(mark, () => text);
}
fs.writeFileSync(out + '.tmp', page);
fs.renameSync(out + '.tmp', out);
