// A clock for the store's timers that moves only when a test advances it.
import type { Scheduler } from "../workspaceStore";

interface Task {
  at: number;
  run: () => void;
}

export class ManualClock implements Scheduler {
  private time = 0;
  private tasks: Task[] = [];

  later(milliseconds: number, run: () => void): () => void {
    const task = { at: this.time + milliseconds, run };
    this.tasks.push(task);
    return () => {
      this.tasks = this.tasks.filter((candidate) => candidate !== task);
    };
  }

  now(): number {
    return this.time;
  }

  /** Timers still waiting. */
  pending(): number {
    return this.tasks.length;
  }

  /** Moves the clock on by `milliseconds`, running each timer that falls due, earliest first. */
  advance(milliseconds: number): void {
    const end = this.time + milliseconds;
    for (;;) {
      const due = this.tasks.filter((task) => task.at <= end).sort((a, b) => a.at - b.at)[0];
      if (!due) break;
      this.tasks = this.tasks.filter((task) => task !== due);
      this.time = due.at;
      due.run();
    }
    this.time = end;
  }
}
