// A clock for the store's timers that moves only when a test advances it.
import type { Scheduler } from "../workspaceStore";

interface Task {
  at: number;
  run: () => void;
}

export class ManualClock implements Scheduler {
  now = 0;
  private tasks: Task[] = [];

  later(milliseconds: number, run: () => void): () => void {
    const task = { at: this.now + milliseconds, run };
    this.tasks.push(task);
    return () => {
      this.tasks = this.tasks.filter((candidate) => candidate !== task);
    };
  }

  /** Timers still waiting. */
  pending(): number {
    return this.tasks.length;
  }

  /** Moves the clock on by `milliseconds`, running each timer that falls due, earliest first. */
  advance(milliseconds: number): void {
    const end = this.now + milliseconds;
    for (;;) {
      const due = this.tasks.filter((task) => task.at <= end).sort((a, b) => a.at - b.at)[0];
      if (!due) break;
      this.tasks = this.tasks.filter((task) => task !== due);
      this.now = due.at;
      due.run();
    }
    this.now = end;
  }
}
