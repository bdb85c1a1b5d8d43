// The update pieces shared by the about page and the settings page.
export { UpdateSummaryRow } from './UpdateSummaryRow';
export { ReleaseNotesView } from './ReleaseNotesView';
export { checkForUpdate, installUpdate } from './updateActions';
export { updateStatusText } from '@/lib/updates';
