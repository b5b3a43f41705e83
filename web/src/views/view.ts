// A side-bar view: a title, header actions and a body the side bar shows.

export interface ViewAction {
  icon: string;
  title: string;
  run: () => void;
}

export interface SideView {
  id: string;
  title: string;
  icon: string;
  el: HTMLElement;
  actions: ViewAction[];
  // Called each time the view comes on screen, and when it leaves it.
  shown?: () => void;
  hidden?: () => void;
}
