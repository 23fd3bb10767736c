import { flushSync, mount } from 'svelte';
import './app.css';
import MainView from './page/MainView.svelte';

const target = document.getElementById('page');
if (!target) throw new Error('The page has no mount point');
mount(MainView, { target });
flushSync();
