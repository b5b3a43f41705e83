// Pairing: the studio opens this page at "/#t=<token>". The token is kept
// in this tab's session storage and taken out of the address bar, so a
// reload keeps working and the token does not linger in the visible URL.

export const TOKEN_KEY = 'sorvani.token';

const TOKEN_IN_FRAGMENT = /[#&]t=([^&]+)/;

export interface PageAddress {
  hash: string;
  pathname: string;
  search: string;
}

export interface AddressBar {
  replaceState(data: unknown, unused: string, url?: string | URL | null): void;
}

export function tokenFromFragment(hash: string): string | null {
  const found = TOKEN_IN_FRAGMENT.exec(hash);
  if (!found) return null;
  try {
    return decodeURIComponent(found[1]);
  } catch {
    return found[1];
  }
}

// The token of this tab: from the address (stored, and the fragment
// removed), else the one stored earlier in this tab, else null.
export function pair(address: PageAddress, storage: Storage, bar: AddressBar): string | null {
  const fromAddress = tokenFromFragment(address.hash);
  if (fromAddress) {
    storage.setItem(TOKEN_KEY, fromAddress);
    bar.replaceState(null, '', address.pathname + address.search);
    return fromAddress;
  }
  const stored = storage.getItem(TOKEN_KEY);
  return stored && stored.length > 0 ? stored : null;
}
