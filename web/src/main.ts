import { createApp } from 'vue'
import './styles/theme.css'
import App from './App.vue'
import { loadRuntimeSettings } from './runtimeSettings'

await loadRuntimeSettings()
createApp(App).mount('#app')
