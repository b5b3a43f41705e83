// The code editor's side of the studio languages: its workers, the four
// languages with their tokenizers, completions and hovers, and the
// "sorvani" colour theme. Registered once per page.

import * as monaco from 'monaco-editor';
import EditorWorker from 'monaco-editor/esm/vs/editor/editor.worker?worker';
import JsonWorker from 'monaco-editor/esm/vs/language/json/json.worker?worker';

import type { Session } from '../api/types';
import { planCompletions, programCompletions, type Item, type ItemKind } from './completions';
import {
  EXTENSIONS,
  KEYWORDS,
  metricText,
  planTokenizer,
  programTokenizer,
} from './language_data';

export { monaco };

let registered = false;

// The plan completions name the open session's tracks and buses.
let sessionForCompletions: () => Session | null = () => null;

function kindOf(kind: ItemKind): monaco.languages.CompletionItemKind {
  const k = monaco.languages.CompletionItemKind;
  switch (kind) {
    case 'keyword':
      return k.Keyword;
    case 'snippet':
      return k.Snippet;
    case 'property':
      return k.Property;
    case 'function':
      return k.Function;
    case 'field':
      return k.Field;
    case 'module':
      return k.Module;
    case 'value':
      return k.Value;
  }
}

function toSuggestion(item: Item, range: monaco.IRange): monaco.languages.CompletionItem {
  return {
    label: item.label,
    kind: kindOf(item.kind),
    insertText: item.insertText,
    insertTextRules: item.snippet
      ? monaco.languages.CompletionItemInsertTextRule.InsertAsSnippet
      : undefined,
    detail: item.detail,
    documentation: item.documentation,
    range,
  };
}

function wordRange(model: monaco.editor.ITextModel, position: monaco.Position): monaco.IRange {
  const word = model.getWordUntilPosition(position);
  return {
    startLineNumber: position.lineNumber,
    endLineNumber: position.lineNumber,
    startColumn: word.startColumn,
    endColumn: word.endColumn,
  };
}

function registerProgramLanguage(id: 'keltra' | 'dornet' | 'mix'): void {
  monaco.languages.register({ id, extensions: [EXTENSIONS[id]] });
  monaco.languages.setLanguageConfiguration(id, {
    comments: { lineComment: '--' },
    brackets: [
      ['{', '}'],
      ['(', ')'],
    ],
    autoClosingPairs: [
      { open: '{', close: '}' },
      { open: '(', close: ')' },
      { open: '"', close: '"' },
    ],
  });
  monaco.languages.setMonarchTokensProvider(id, programTokenizer(KEYWORDS[id]));
  monaco.languages.registerCompletionItemProvider(id, {
    provideCompletionItems(model, position) {
      const range = wordRange(model, position);
      return { suggestions: programCompletions(id).map((item) => toSuggestion(item, range)) };
    },
  });
  monaco.languages.registerHoverProvider(id, {
    provideHover(model, position) {
      const word = model.getWordAtPosition(position);
      if (!word) return null;
      const text = metricText(word.word);
      if (!text) return null;
      return {
        range: new monaco.Range(position.lineNumber, word.startColumn, position.lineNumber, word.endColumn),
        contents: [{ value: `**${word.word}**` }, { value: text }],
      };
    },
  });
}

function registerPlanLanguage(): void {
  monaco.languages.register({ id: 'plan', extensions: [EXTENSIONS.plan] });
  monaco.languages.setLanguageConfiguration('plan', {
    comments: { lineComment: '--' },
    autoClosingPairs: [{ open: '"', close: '"' }],
  });
  monaco.languages.setMonarchTokensProvider('plan', planTokenizer());
  monaco.languages.registerCompletionItemProvider('plan', {
    triggerCharacters: [' '],
    provideCompletionItems(model, position) {
      const before = model.getLineContent(position.lineNumber).slice(0, position.column - 1);
      const range = wordRange(model, position);
      return {
        suggestions: planCompletions(before, sessionForCompletions()).map((item) =>
          toSuggestion(item, range),
        ),
      };
    },
  });
}

function defineTheme(): void {
  monaco.editor.defineTheme('sorvani', {
    base: 'vs-dark',
    inherit: true,
    rules: [
      { token: 'comment', foreground: '6a9955', fontStyle: 'italic' },
      { token: 'keyword', foreground: 'c586c0' },
      { token: 'type.identifier', foreground: '4ec9b0' },
      { token: 'number', foreground: 'b5cea8' },
      { token: 'number.floor', foreground: 'dcdcaa' },
      { token: 'operator', foreground: 'd4d4d4' },
    ],
    colors: { 'editor.background': '#1e1e1e' },
  });
}

export function registerLanguages(session: () => Session | null): void {
  sessionForCompletions = session;
  if (registered) return;
  registered = true;
  self.MonacoEnvironment = {
    getWorker(_id: string, label: string) {
      return label === 'json' ? new JsonWorker() : new EditorWorker();
    },
  };
  registerProgramLanguage('keltra');
  registerProgramLanguage('dornet');
  registerProgramLanguage('mix');
  registerPlanLanguage();
  defineTheme();
  // The editor writes its style sheet (the theme and the icon font's
  // classes, which the whole workbench uses) once a first element of its own
  // is on the page; a colourised empty element is the lightest such one.
  void monaco.editor.colorizeElement(document.createElement('pre'), { theme: 'sorvani', mimeType: 'plaintext' });
}
