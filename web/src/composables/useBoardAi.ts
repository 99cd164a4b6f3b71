// The root view's state for the two AI actions that work on the whole board
// (AI sort and strategy), the error bar they share and the strategy sidebar.
// Call once, from the root view; the strategy lives in memory only and
// outlives changes of the day shown, but not the session it was made in.

import { computed, ref, watch } from 'vue'
import { boardStrategy, prioritizeBoard } from '../stores/boardAi'
import { currentSession, isSession, state } from '../stores/taskStore'
import { strategyHtml as renderStrategy } from '../utils/strategyHtml'
import { failureMessage } from '../utils/errors'

export function useBoardAi() {
  const isPrioritizing = ref(false)
  const isGeneratingStrategy = ref(false)
  const errorMessage = ref('')
  const showStrategy = ref(false)
  const strategyText = ref('')

  const strategyHtml = computed(() => renderStrategy(strategyText.value))
  /** Wanted open and something to show: an empty reply leaves the sidebar closed. */
  const isStrategyOpen = computed(() => showStrategy.value && strategyText.value !== '')
  /** The list the board shows, completed tasks included. */
  const hasTasks = computed(() => state.tasks.length > 0)

  // A strategy quotes its session's tasks and a failure speaks of them: the
  // next person at this board (after a log-out, or logged in as someone else)
  // must not see either, nor have them open without asking. Every change of
  // session puts a new authState; a request still running then answers for
  // the session that asked and is dropped.
  watch(
    () => state.authState,
    () => {
      strategyText.value = ''
      showStrategy.value = false
      errorMessage.value = ''
      isPrioritizing.value = false
      isGeneratingStrategy.value = false
    },
    { flush: 'sync' },
  )

  async function handlePrioritize(): Promise<void> {
    const session = currentSession()
    isPrioritizing.value = true
    errorMessage.value = ''
    try {
      await prioritizeBoard()
    } catch (error) {
      if (isSession(session)) errorMessage.value = failureMessage(error, '规划失败')
    } finally {
      if (isSession(session)) isPrioritizing.value = false
    }
  }

  async function handleGenerateStrategy(): Promise<void> {
    const session = currentSession()
    isGeneratingStrategy.value = true
    errorMessage.value = ''
    try {
      const text = await boardStrategy()
      if (!isSession(session)) return
      strategyText.value = text
      showStrategy.value = true
    } catch (error) {
      // The strategy already shown, if any, stays.
      if (isSession(session)) errorMessage.value = failureMessage(error, '生成策略失败')
    } finally {
      if (isSession(session)) isGeneratingStrategy.value = false
    }
  }

  /** The strategy button: opens or closes a strategy there is, else asks for one. */
  function handleStrategyButton(): void {
    if (strategyText.value) showStrategy.value = !showStrategy.value
    else void handleGenerateStrategy()
  }

  function collapseStrategy(): void {
    showStrategy.value = false
  }

  function dismissError(): void {
    errorMessage.value = ''
  }

  return {
    isPrioritizing,
    isGeneratingStrategy,
    errorMessage,
    showStrategy,
    strategyText,
    strategyHtml,
    isStrategyOpen,
    hasTasks,
    handlePrioritize,
    handleGenerateStrategy,
    handleStrategyButton,
    collapseStrategy,
    dismissError,
  }
}
