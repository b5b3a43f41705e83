// Start-up: pair with the studio, load everything, build the workbench,
// follow the studio's events.

import './styles.css';

import { Api, ApiError, errorText } from './api/client';
import { pair, tokenFromFragment } from './api/pairing';
import { EventSocket, socketUrl } from './api/socket';
import { setEditorSession } from './editor/editor_loader';
import { NO_TOKEN, NOT_ANSWERING, NOT_PAIRED, TOKEN_CHANGED, openImport, openWelcome, showFatal, showStopped } from './shell/dialogs';
import { installIcons } from './shell/icons';
import { lazyTab } from './shell/lazy_tab';
import { applyMessage } from './shell/live_updates';
import { RenderFlow } from './shell/render_flow';
import { AudioOut, type Sounder } from './daw/audio_out';
import { Looper, type LoopContext } from './daw/looper';
import { Player } from './daw/player';
import { PlanPlayer } from './daw/plan_player';
import { Workbench } from './shell/workbench';
import { sessionRate } from './store/format';
import { Store } from './store/store';

const WELCOMED_KEY = 'welcomed';
const WELCOME_DELAY_MS = 300;

// The studio's address opened in a tab that is already showing the page
// changes only its fragment: take the new token and start afresh.
window.addEventListener('hashchange', () => {
  if (tokenFromFragment(window.location.hash)) {
    pair(window.location, window.sessionStorage, window.history);
    window.location.reload();
  }
});

async function start(): Promise<void> {
  const token = pair(window.location, window.sessionStorage, window.history);
  if (!token) {
    showFatal(NOT_PAIRED, NO_TOKEN);
    return;
  }
  const api = new Api(token);
  const store = new Store(api);
  let unpaired = false;
  api.onUnauthorized = () => {
    if (unpaired) return;
    unpaired = true;
    showFatal(NOT_PAIRED, TOKEN_CHANGED);
  };

  try {
    await store.loadAll();
  } catch (e) {
    if (e instanceof ApiError && e.status === 401) return; // already shown
    showFatal(NOT_ANSWERING, errorText(e));
    return;
  }

  // The editor itself arrives with the first file opened.
  setEditorSession(() => store.session);
  installIcons();
  // One audio context at the session's rate for every player, one player
  // sounding at a time.
  const out = new AudioOut(
    () => sessionRate(store.session),
    (sampleRate) => new AudioContext({ sampleRate, latencyHint: 'interactive' }),
  );
  const media = new Audio();
  const transport = new Player({
    store,
    media,
    out,
    frame: (fn) => window.requestAnimationFrame(fn),
  });
  const audioHost = {
    store,
    context: () => out.context() as unknown as LoopContext,
    claim: (who: Sounder) => out.claim(who),
    release: (who: Sounder) => out.release(who),
    fetch: (url: string, init: RequestInit) => window.fetch(url, init),
    setTimeout: (fn: () => void, ms: number) => window.setTimeout(fn, ms),
    clearTimeout: (handle: unknown) => window.clearTimeout(handle as number),
    frame: (fn: () => void) => window.requestAnimationFrame(fn),
  };
  const planPlayer = new PlanPlayer(audioHost);
  const looper = new Looper(audioHost);
  transport.attachLooper(looper);
  transport.attachPlanPlayer(planPlayer);
  const timers = {
    setTimeout: (fn: () => void, ms: number) => window.setTimeout(fn, ms),
    clearTimeout: (h: unknown) => window.clearTimeout(h as number),
  };
  const flow = new RenderFlow(store, { loadIntoPlayer: (rev) => {
    if (!transport.onReference()) transport.loadRender(rev, false);
  } }, timers);
  const workbench = new Workbench(store, flow, transport);
  const app = document.getElementById('app') ?? document.body;
  app.replaceChildren(workbench.el);
  workbench.provideTab({
    id: 'arrangement',
    title: 'Arrange',
    group: 'daw',
    pinned: true,
    make: () =>
      lazyTab('arrangement', 'Arrange', true, async () => new (await import('./daw/arrangement')).ArrangementView(store, transport, looper)),
  });
  workbench.provideTab({
    id: 'pad',
    title: 'Pad',
    group: 'daw',
    make: () => lazyTab('pad', 'Pad', false, async () => new (await import('./daw/pad')).PadView(store, out)),
  });
  workbench.provideTab({
    id: 'mixer',
    title: 'Mixer',
    group: 'daw',
    pinned: true,
    make: () => lazyTab('mixer', 'Mixer', true, async () => new (await import('./daw/mixer')).MixerView(store)),
  });
  workbench.provideTab({
    id: 'set',
    title: 'Set',
    group: 'daw',
    make: () => lazyTab('set', 'Set', false, async () => new (await import('./daw/set_view')).SetView(store, out)),
  });
  workbench.provideTab({
    id: 'examples',
    title: 'Examples',
    group: 'centre',
    make: () =>
      lazyTab('examples', 'Examples', false, async () =>
        new (await import('./daw/examples/examples_view')).ExamplesView({ store, out, planPlayer })),
  });
  // Whether the producer has clicked or typed yet: the chat's input takes
  // the focus at start only from a page not yet touched.
  let untouched = true;
  const touched = () => (untouched = false);
  document.addEventListener('pointerdown', touched, { capture: true, once: true });
  document.addEventListener('keydown', touched, { capture: true, once: true });
  workbench.provideTab({
    id: 'chat',
    title: 'Chat',
    group: 'centre',
    pinned: true,
    make: () =>
      lazyTab('chat', 'Chat', true, async () =>
        new (await import('./chat/chat_view')).ChatView({
          store,
          storage: window.localStorage,
          activeFile: () => workbench.activeFile(),
          dawTitle: () => workbench.daw.active?.title ?? null,
          openDraft: (path, source) => workbench.openDraft(path, source),
          fileWritten: (path, source, digest) => workbench.fileWritten(path, source, digest),
          playRender: (revision, at) => {
            transport.loadRender(revision, true);
            transport.seek(at);
          },
          playReference: (at) => {
            transport.loadReference(true);
            transport.seek(at);
          },
          loadedRevision: () => (transport.onReference() ? null : transport.playerRevision()),
          playPlan: (report) => planPlayer.play(report),
          untouched: () => untouched,
        }),
      ),
  });
  // The Charts tab and its engine load when the tab is first shown; a
  // render asked for before that waits for the view.
  const charts: { view: import('./charts/charts_view').ChartsView | null; revision: string | null } = { view: null, revision: null };
  workbench.onOpenCharts = (revision) => (charts.view ? charts.view.openOn(revision) : (charts.revision = revision));
  workbench.provideTab({
    id: 'charts',
    title: 'Charts',
    group: 'centre',
    make: () => {
      const tab = lazyTab('charts', 'Charts', false, async () => {
        charts.view = new (await import('./charts/charts_view')).ChartsView({ store, player: transport }, charts.revision);
        charts.revision = null;
        return charts.view;
      });
      const closed = tab.closed;
      tab.closed = () => {
        closed?.();
        charts.view = null;
      };
      return tab;
    },
  });
  workbench.openTool('chat');
  workbench.addTool('arrangement');
  workbench.addTool('mixer');
  workbench.daw.activate('arrangement');
  workbench.showView('explorer');

  let everConnected = false;
  // While a quit is on its way the socket, dropped by the studio going
  // away, asks nothing until the quit is answered.
  let quitting = false;
  const socket = new EventSocket(socketUrl(window.location, token), {
    message: (m) => applyMessage(store, flow, { arrangeEvent: () => undefined }, m),
    opened: () => {
      store.setConnected(true);
      // Events sent while the page was away are lost: read afresh.
      if (everConnected) void store.loadAll().catch(() => undefined);
      everConnected = true;
      void flow.checkOnce();
    },
    closed: () => store.setConnected(false),
    // A restarted studio has a new token: asking it tells this page so
    // (the 401 shows "Not paired"), and the socket gives up on it.
    answering: async () => {
      if (unpaired) return 'stop';
      if (quitting) return false;
      try {
        await api.info();
        return true;
      } catch (e) {
        return e instanceof ApiError && e.status === 401 ? 'stop' : false;
      }
    },
  });
  workbench.quitHooks = {
    leaving: () => (quitting = true),
    stayed: () => (quitting = false),
    // The stopped page calls nothing: no socket, no poll, no audio file
    // still loading from a studio that is gone.
    stopped: () => {
      socket.stop();
      flow.stop();
      api.stop();
      media.pause();
      media.removeAttribute('src');
      media.load();
      showStopped();
    },
  };
  socket.connect();

  const info = store.info;
  store.logLine('info', `studio ${info?.version ?? ''} · project ${info?.project ?? '(none)'} · home ${info?.home ?? ''}`);

  if ((store.session?.tracks ?? []).length === 0 && window.sessionStorage.getItem(WELCOMED_KEY) !== '1') {
    window.setTimeout(() => {
      if (document.querySelector('.dialog-backdrop, .fatal')) return;
      window.sessionStorage.setItem(WELCOMED_KEY, '1');
      openWelcome(store, () => openImport(store));
    }, WELCOME_DELAY_MS);
  }
}

void start();
