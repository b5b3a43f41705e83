import { pair, tokenFromFragment, TOKEN_KEY } from '../../../web/src/api/pairing';

class MemoryStorage {
  items = new Map<string, string>();
  getItem(k: string) {
    return this.items.get(k) ?? null;
  }
  setItem(k: string, v: string) {
    this.items.set(k, v);
  }
}

function bar() {
  const urls: string[] = [];
  return { urls, replaceState: (_d: unknown, _u: string, url?: string | URL | null) => urls.push(String(url)) };
}

describe('pairing', () => {
  it.each([
    ['#t=sv_abc', 'sv_abc'],
    ['#x=1&t=sv_abc&y=2', 'sv_abc'],
    ['#t=sv%20a', 'sv a'],
    ['#token=sv_abc', null],
    ['', null],
  ])('reads %j from the fragment', (hash, token) => {
    expect(tokenFromFragment(hash)).toBe(token);
  });

  it('stores the token and takes the fragment out of the address, keeping path and query', () => {
    const storage = new MemoryStorage();
    const b = bar();
    const token = pair({ hash: '#t=sv_one', pathname: '/studio', search: '?a=1' }, storage as unknown as Storage, b);
    expect(token).toBe('sv_one');
    expect(storage.getItem(TOKEN_KEY)).toBe('sv_one');
    expect(b.urls).toEqual(['/studio?a=1']);
  });

  it('uses the stored token when the address has none (a reload), and none without either', () => {
    const storage = new MemoryStorage();
    const b = bar();
    expect(pair({ hash: '', pathname: '/', search: '' }, storage as unknown as Storage, b)).toBeNull();
    storage.setItem(TOKEN_KEY, 'sv_kept');
    expect(pair({ hash: '', pathname: '/', search: '' }, storage as unknown as Storage, b)).toBe('sv_kept');
    expect(b.urls).toEqual([]);
  });
});
