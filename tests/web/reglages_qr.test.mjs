// The QR code of the tablet address in the pairing section, read back from a screenshot with
// zbarimg. This computer has no private address, so the server and Chromium run in a network
// namespace of this test's own, where the address shows up while the page is open; the page is
// still opened from 127.0.0.1 there.
//
// The same file is the part that runs inside the namespace: with QM_QR_DEDANS set it opens the
// page, brings the network up, waits for the code, takes the picture and prints what it saw.
import assert from 'node:assert/strict';
import { execFile, execFileSync } from 'node:child_process';
import { rmSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import {
  demarrerServeur, dossierTemporaire, EspaceReseau, lancerNavigateur, ouvrirPageReglages,
} from './aides.mjs';

const DEDANS = process.env.QM_QR_DEDANS;

async function dansLEspace({ png, commandes }) {
  // A stopped run still ends the binary and Chromium through their exit handlers.
  process.on('SIGTERM', () => process.exit(1));
  const navigateur = await lancerNavigateur();
  const serveur = await demarrerServeur();
  const vu = {};
  try {
    const onglet = await ouvrirPageReglages(navigateur, serveur, { largeur: 1280, hauteur: 800 });
    const { page } = onglet;
    const section = () => page.evaluate(() => {
      const qr = document.getElementById('qr');
      return {
        adresse: document.getElementById('adresse').textContent,
        autres: document.getElementById('autres').textContent,
        qrCache: qr.hidden || getComputedStyle(qr).display === 'none',
        enfants: [...qr.children].map((e) => e.tagName.toLowerCase()),
      };
    });
    vu.avant = await section();
    vu.vueAvant = (await serveur.vueReglages()).adresses;
    for (const c of commandes) {
      execFileSync('ip', c);
    }
    // The refresh sees the new address within a few cycles.
    await page.locator('#qr svg').waitFor({ timeout: 20000 });
    await page.locator('#adresse', { hasText: /^\d/ }).waitFor({ timeout: 20000 });
    vu.apres = await section();
    vu.vue = await serveur.vueReglages();
    vu.route = (await serveur.reglages('GET', '/qr')).json;
    vu.svg = await page.locator('#qr svg').evaluate((svg) => {
      const r = svg.getBoundingClientRect();
      const remplissages = new Set();
      for (const e of [svg, ...svg.querySelectorAll('*')]) {
        const s = getComputedStyle(e);
        if (e !== svg && s.fill !== 'none') remplissages.add(s.fill);
      }
      return {
        espace: svg.namespaceURI,
        role: svg.getAttribute('role'),
        nom: svg.getAttribute('aria-label'),
        rendu: svg.getAttribute('shape-rendering'),
        styles: [svg, ...svg.querySelectorAll('*')].filter((e) => e.hasAttribute('style')).length,
        largeur: r.width,
        hauteur: r.height,
        fond: getComputedStyle(svg).backgroundColor,
        remplissages: [...remplissages],
      };
    });
    await page.locator('#qr').screenshot({ path: png });
    try {
      await onglet.verifierSansProbleme();
      vu.problemes = null;
    } catch (e) {
      vu.problemes = e.message;
    }
    await onglet.fermer();
  } finally {
    await navigateur.close();
    await serveur.nettoyer();
  }
  process.stdout.write(`${JSON.stringify(vu)}\n`);
}

function lancer(commande, args, options) {
  return new Promise((fin) => {
    execFile(commande, args, options, (erreur, stdout, stderr) => fin({ erreur, stdout, stderr }));
  });
}

const BLANC = 'rgb(255, 255, 255)';
const SOMBRES = ['rgb(22, 35, 31)', 'rgb(0, 0, 0)'];

if (DEDANS) {
  await dansLEspace(JSON.parse(DEDANS));
} else {
  test('the QR code appears with the first private address and decodes to the tablet address',
    async (t) => {
      let espace;
      try {
        espace = EspaceReseau.creer();
      } catch (e) {
        t.skip(e.message);
        return;
      }
      const dossier = dossierTemporaire();
      try {
        const png = join(dossier, 'qr.png');
        const commandes = espace.commandesBranchement([1, 7]);
        const [commande, args] = espace.dedans([process.execPath, fileURLToPath(import.meta.url)]);
        const { erreur, stdout, stderr } = await lancer(commande, args, {
          env: { ...process.env, QM_QR_DEDANS: JSON.stringify({ png, commandes }) },
          timeout: 120000,
          maxBuffer: 1 << 20,
        });
        assert.equal(erreur, null, `the run inside the namespace failed: ${stderr}`);
        const vu = JSON.parse(stdout.trim().split('\n').pop());
        const { port, nomLocal } = vu.vue;

        // Before the network: the address step says so and there is no code.
        assert.deepEqual(vu.vueAvant, []);
        assert.deepEqual(vu.avant, {
          adresse: 'no network found', autres: '', qrCache: true, enfants: [],
        });

        const adresse = `http://${espace.reseau}.1:${port}/`;
        assert.deepEqual(vu.vue.adresses, [`${espace.reseau}.1`, `${espace.reseau}.7`]);
        const autres = [`${espace.reseau}.7:${port}`];
        if (nomLocal !== null) {
          autres.push(`${nomLocal}:${port}`);
        }
        assert.deepEqual(vu.apres, {
          adresse: `${espace.reseau}.1:${port}`,
          autres: ` (or: ${autres.join(', ')})`,
          qrCache: false,
          enfants: ['svg'],
        });
        assert.equal(vu.route.adresse, adresse);

        const { svg } = vu;
        assert.equal(svg.espace, 'http://www.w3.org/2000/svg');
        assert.equal(svg.role, 'img');
        assert.equal(svg.nom, adresse);
        assert.equal(svg.rendu, 'crispEdges');
        assert.equal(svg.styles, 0);
        // A whole number of pixels per module, at least four, the margin of four included.
        assert.equal(svg.largeur, svg.hauteur);
        const parModule = svg.largeur / (vu.route.modules.length + 8);
        assert.ok(Number.isInteger(parModule) && parModule >= 4,
          `${svg.largeur} px for ${vu.route.modules.length} modules`);
        assert.ok(svg.largeur >= 150 && svg.largeur <= 220, `${svg.largeur} px wide`);
        assert.ok(svg.remplissages.length >= 1, 'the modules have a fill');
        for (const f of svg.remplissages) {
          assert.ok([BLANC, ...SOMBRES].includes(f), `fill ${f}`);
        }
        assert.ok(svg.remplissages.some((f) => SOMBRES.includes(f)), 'dark modules');
        assert.ok(svg.fond === BLANC || svg.remplissages.includes(BLANC), 'a white background');
        assert.equal(vu.problemes, null);

        const lu = execFileSync('zbarimg', ['--raw', '-q', png], { encoding: 'utf8' });
        assert.equal(lu.trim(), adresse);
      } finally {
        espace.detruire();
        rmSync(dossier, { recursive: true, force: true });
      }
    });
}
