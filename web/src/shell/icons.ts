// The workbench's icons without the code editor: the icon font's face and
// one rule per icon, made from the font's own table of characters. The
// editor, loaded only when a file opens, writes the same rules for itself.

import 'monaco-editor/esm/vs/base/browser/ui/codicons/codicon/codicon.css';
import 'monaco-editor/esm/vs/base/browser/ui/codicons/codicon/codicon-modifiers.css';
import { codiconsLibrary } from 'monaco-editor/esm/vs/base/common/codiconsLibrary.js';
import { getCodiconFontCharacters } from 'monaco-editor/esm/vs/base/common/codiconsUtil.js';

let installed = false;

export function installIcons(doc: Document = document): void {
  if (installed) return;
  installed = true;
  void codiconsLibrary; // its import fills the table read below
  const rules: string[] = [];
  for (const [name, code] of Object.entries(getCodiconFontCharacters() as Record<string, number>)) {
    rules.push(`.codicon-${name}:before { content: '\\${code.toString(16)}'; }`);
  }
  const style = doc.createElement('style');
  style.dataset.icons = 'workbench';
  style.textContent = rules.join('\n');
  doc.head.appendChild(style);
}
