// The features the main screen composes; tests swap them here for empty places (tests/support/emptyPanels).
export { AuthModal } from '../account/AuthModal';
export { SettingsModal } from '../account/SettingsModal';
export { SkinPanel } from '../account/SkinPanel';
export { NewsFeed } from '../community/NewsFeed';
export { AdminPanel } from '../community/AdminPanel';
