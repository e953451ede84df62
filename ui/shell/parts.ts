// The screen parts the launcher composes. Each name points at its component; while a part is still
// being built it points at the empty place of its final size in ./slots.
export { AuthModal } from '../account/AuthModal';
export { SettingsModal } from '../account/SettingsModal';
export { SkinPanel } from '../account/SkinPanel';
export { NewsFeed } from '../community/NewsFeed';
export { AdminPanel } from '../community/AdminPanel';
