// A page that puts the bridge and the window views in reach of the page tests.
import { createRoot } from 'react-dom/client';
import '@/styles.css';
import { WindowRouter } from '@/App';
import { api, errorCode, errorMessage, onEvent } from '@/bridge';
import { ipcTransport, setTransport } from '@/bridge/transport';
import { toast } from '@/components/ui/toaster';
import { windowForHash } from '@/router';
import { createStubTransport } from '../../support/stubTransport';

const kind = windowForHash(window.location.hash);
createRoot(document.getElementById('root')!).render(<WindowRouter kind={kind} />);

Object.assign(window, {
  harness: { api, onEvent, errorCode, errorMessage, setTransport, ipcTransport, createStubTransport, toast },
});
